/*
 * Tests the encoders, the UUID form and whole client assertions by taking the tokens apart again.
 * Split cuts a JWT at its two dots, decodes header and claims into structs through their
 * kJsonFields and keeps the signed text as it stood. Verify then checks the signature over that
 * text with a certificate's public key. FromBase64Url, Hash and Verify call OpenSSL directly, so
 * decoding and signature checks do not lean on the code under test.
 */
#include "platform/azure/jwt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>

#include "platform/azure/test_certificates.h"
#include "platform/json/decode.h"

namespace platform::azure {
namespace {

using json::Field;
using json::Fields;
using namespace testcert;

// Holds both thumbprint members, so a test can check that the one not belonging to the algorithm
// stayed empty.
struct Header {
  std::string alg;
  std::string typ;
  std::string x5t;
  std::string x5t_s256;
  std::vector<std::string> x5c;

  static constexpr auto kJsonFields =
      Fields(Field("alg", &Header::alg), Field("typ", &Header::typ), Field("x5t", &Header::x5t),
             Field("x5t#S256", &Header::x5t_s256), Field("x5c", &Header::x5c));
};

struct Claims {
  std::string aud;
  std::string iss;
  std::string sub;
  std::string jti;
  int64_t nbf = 0;
  int64_t exp = 0;
  int64_t iat = 0;

  static constexpr auto kJsonFields =
      Fields(Field("aud", &Claims::aud), Field("iss", &Claims::iss), Field("sub", &Claims::sub),
             Field("jti", &Claims::jti), Field("nbf", &Claims::nbf), Field("exp", &Claims::exp),
             Field("iat", &Claims::iat));
};

// OpenSSL's block decoder knows only the standard alphabet and whole groups of four, so the two
// URL characters are mapped back and the padding restored first: "-_8" becomes "+/8=".
std::string FromBase64Url(std::string text) {
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  EXPECT_EQ(text.find('='), std::string::npos) << "base64url without padding";
  while (text.size() % 4 != 0) text += '=';
  std::string out(text.size() / 4 * 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  EXPECT_GE(n, 0);
  // EVP_DecodeBlock counts padding as decoded zero bytes: "Zg==" yields 3, and taking off the two
  // '=' leaves the single byte "f".
  out.resize(static_cast<size_t>(n) - static_cast<size_t>(std::count(text.end() - 2, text.end(), '=')));
  return out;
}

std::string Hash(const EVP_MD* md, const std::string& data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
  return std::string(reinterpret_cast<const char*>(out.data()), n);
}

// The counterpart of Sign. A setup failure and a signature that does not match both give false; ok
// short-circuits the later steps, so control still reaches the one place that frees ctx. The
// public key is only lent by cert.
bool Verify(X509* cert, AssertionAlgorithm algorithm, const std::string& input,
            const std::string& signature) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  bool ok = EVP_DigestVerifyInit(ctx, &pctx, EVP_sha256(), nullptr, X509_get0_pubkey(cert)) == 1;
  if (ok && algorithm == AssertionAlgorithm::kPS256) {
    // The salt length must equal the one used for signing: 32 is the SHA-256 digest size that
    // RSA_PSS_SALTLEN_DIGEST selects in Sign.
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) == 1;
  }
  ok = ok && EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                              reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

struct Decoded {
  Header header;
  Claims claims;
  // Header, dot and claims still encoded, since those are the bytes the signature covers; decoding
  // and encoding them again could change them.
  std::string signed_part;
  std::string signature;
};

Decoded Split(const std::string& jwt) {
  Decoded out;
  const size_t first = jwt.find('.');
  const size_t second = jwt.find('.', first + 1);
  EXPECT_NE(second, std::string::npos);
  // Neither base64url alphabet nor its missing padding contains a dot, so a third one would mean a
  // malformed token.
  EXPECT_EQ(jwt.find('.', second + 1), std::string::npos);
  EXPECT_FALSE(json::Decode(FromBase64Url(jwt.substr(0, first)), out.header).Failed());
  EXPECT_FALSE(json::Decode(FromBase64Url(jwt.substr(first + 1, second - first - 1)), out.claims).Failed());
  out.signed_part = jwt.substr(0, second);
  out.signature = FromBase64Url(jwt.substr(second + 1));
  return out;
}

TEST(Base64, BothAlphabetsAndPadding) {
  struct Case {
    std::string in, std, url;
  };
  // The inputs leave remainders of zero, one and two bytes. FB FF BF splits into 62, 63, 62, 63,
  // which hits just the two characters in which the alphabets differ.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {"\xfb\xff", "+/8=", "-_8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64(c.in), c.std) << c.in;
    EXPECT_EQ(Base64Url(c.in), c.url) << c.in;
  }
}

// Builds one assertion for each case from the same certificate and time, then checks the decoded
// members and the signature, including that the wrong padding or the wrong key is rejected.
TEST(ClientAssertion, HeaderClaimsAndSignature) {
  const Key key = NewRsaKey();
  const Cert cert = SelfSigned(key.get(), "client");
  const Key ca_key = NewRsaKey();
  const Cert ca = SelfSigned(ca_key.get(), "ca");
  ClientCertificate certificate;
  // The signing certificate comes first, as the thumbprint is compared with chain[0]. Both
  // certificates are self-signed, which is enough here because ClientAssertion copies the chain
  // without validating it.
  certificate.chain = {CertDer(cert.get()), CertDer(ca.get())};
  // key keeps its own reference, so the shared_ptr needs a second one to release; without it the
  // key would be released once too often.
  EVP_PKEY_up_ref(key.get());
  certificate.key = std::shared_ptr<EVP_PKEY>(key.get(), PrivateKeyDeleter());

  const std::string endpoint = "https://login.microsoftonline.com/tenant/oauth2/v2.0/token";
  const Clock::time_point now = Clock::from_time_t(1'700'000'000);
  struct Case {
    std::string name;
    AssertionOptions options;
  };
  const std::vector<Case> cases = {
      {"PS256", {AssertionAlgorithm::kPS256, false}},
      {"PS256 with the chain", {AssertionAlgorithm::kPS256, true}},
      {"RS256", {AssertionAlgorithm::kRS256, false}},
  };
  std::string previous_jti;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The quotation marks in the client ID exercise the escaping: unescaped they would break the
    // claims JSON, and iss and sub must decode to the same text.
    Result<std::string> jwt = ClientAssertion(certificate, endpoint, "app \"id\"", now, c.options);
    ASSERT_TRUE(jwt) << jwt.error().Message();
    const Decoded d = Split(*jwt);
    EXPECT_EQ(d.header.typ, "JWT");
    if (c.options.algorithm == AssertionAlgorithm::kPS256) {
      EXPECT_EQ(d.header.alg, "PS256");
      EXPECT_EQ(d.header.x5t_s256, Base64Url(Hash(EVP_sha256(), certificate.chain[0])));
      EXPECT_EQ(d.header.x5t, "");
    } else {
      EXPECT_EQ(d.header.alg, "RS256");
      EXPECT_EQ(d.header.x5t, Base64Url(Hash(EVP_sha1(), certificate.chain[0])));
      EXPECT_EQ(d.header.x5t_s256, "");
    }
    if (c.options.send_chain) {
      EXPECT_EQ(d.header.x5c,
                (std::vector<std::string>{Base64(certificate.chain[0]), Base64(certificate.chain[1])}));
    } else {
      EXPECT_TRUE(d.header.x5c.empty());
    }
    EXPECT_EQ(d.claims.aud, endpoint);
    EXPECT_EQ(d.claims.iss, "app \"id\"");
    EXPECT_EQ(d.claims.sub, "app \"id\"");
    EXPECT_EQ(d.claims.nbf, 1'700'000'000);
    EXPECT_EQ(d.claims.iat, 1'700'000'000);
    // Ten minutes after iat: 1700000000 + 600.
    EXPECT_EQ(d.claims.exp, 1'700'000'600);
    EXPECT_EQ(d.claims.jti.size(), 36U);
    // previous_jti is empty in the first round, so from the second on this shows that each
    // assertion gets a new jti.
    EXPECT_NE(d.claims.jti, previous_jti);
    previous_jti = d.claims.jti;
    EXPECT_TRUE(Verify(cert.get(), c.options.algorithm, d.signed_part, d.signature));
    // The other padding must not verify: the algorithm named is the one used.
    const AssertionAlgorithm other = c.options.algorithm == AssertionAlgorithm::kPS256
                                         ? AssertionAlgorithm::kRS256
                                         : AssertionAlgorithm::kPS256;
    EXPECT_FALSE(Verify(cert.get(), other, d.signed_part, d.signature));
    // ca holds a different key, so this shows that the signature is bound to the client's key.
    EXPECT_FALSE(Verify(ca.get(), c.options.algorithm, d.signed_part, d.signature));
  }
}

TEST(NewUuid, Version4Form) {
  const std::string a = NewUuid();
  ASSERT_EQ(a.size(), 36U);
  EXPECT_EQ(a[8], '-');
  // In the 8-4-4-4-12 layout, index 14 is the first digit of byte 6, the version, and index 19 the
  // first digit of byte 8, whose top bits 10 allow only 8, 9, a or b.
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  EXPECT_NE(a, NewUuid());
}

}  // namespace
}  // namespace platform::azure
