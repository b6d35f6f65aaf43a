/*
 * Builds the signed JWT that an application presents as its client assertion. ClientAssertion
 * writes header and claims as JSON text, joins their base64url forms with a dot, has Sign run over
 * exactly that text and appends the encoded signature. Quote escapes the strings that go into the
 * JSON, Digest makes the certificate thumbprint, and one encoder serves both base64 alphabets. A
 * signing failure comes back as a failed Result that carries OpenSSL's reason.
 */
#include "platform/azure/jwt.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <array>
#include <chrono>
#include <memory>

namespace platform::azure {

namespace {

constexpr std::chrono::minutes kAssertionLifetime{10};

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string Encode(std::string_view data, bool url) {
  static constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const std::string_view alphabet = url ? kUrl : kStd;
  std::string out;
  // Rounds up to whole groups of three bytes, four characters each: 4 bytes give (4 + 2) / 3 * 4 =
  // 8. Without padding the result may be shorter.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // The casts keep bytes of 0x80 and above from sign-extending over their neighbours. "foo"
    // gives 0x666F6F, which splits into 25, 38, 61 and 47: "Zm9v".
    const uint32_t n = (static_cast<uint8_t>(data[i]) << 16) | (static_cast<uint8_t>(data[i + 1]) << 8) |
                       static_cast<uint8_t>(data[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  const size_t rest = data.size() - i;
  if (rest > 0) {
    // One or two bytes are left and the missing bits count as zero. "f" gives 0x660000, so 25 and
    // 32: "Zg", followed by two '=' in the standard form only.
    uint32_t n = static_cast<uint8_t>(data[i]) << 16;
    if (rest == 2) n |= static_cast<uint8_t>(data[i + 1]) << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (rest == 2) out += alphabet[(n >> 6) & 63];
    if (!url) out.append(3 - rest, '=');
  }
  return out;
}

// A JSON string literal.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and be taken for a control
    // character; as unsigned it passes through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// Returns raw bytes, not hex: the buffer fits the largest digest and length cuts it to the one
// asked for, 20 bytes for SHA-1 or 32 for SHA-256.
std::string Digest(const EVP_MD* md, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

std::string OpenSslReason() {
  const unsigned long code = ERR_peek_last_error();
  std::string reason =
      code != 0 && ERR_reason_error_string(code) != nullptr ? ERR_reason_error_string(code) : "unknown error";
  // Peeking leaves the error queued, so the queue is emptied here; otherwise a later failure on
  // this thread could report a stale reason.
  ERR_clear_error();
  return reason;
}

// Borrows key and hashes with SHA-256 for both algorithms; they differ only in the RSA padding.
// pctx belongs to ctx and is released with it, so it must not be freed separately.
Result<std::string> Sign(EVP_PKEY* key, AssertionAlgorithm algorithm, std::string_view input) {
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key) != 1) {
    return Fail("cannot sign the client assertion: " + OpenSslReason());
  }
  // An RSA key defaults to PKCS#1 v1.5 padding, which is what RS256 needs, so only PS256 sets
  // anything. PS256 requires a salt as long as the digest, 32 bytes.
  if (algorithm == AssertionAlgorithm::kPS256 &&
      (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
       EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1)) {
    return Fail("cannot sign the client assertion: " + OpenSslReason());
  }
  size_t length = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(input.data());
  // With a null buffer this only asks for the largest signature size; the second call signs and
  // sets length to the bytes written.
  if (EVP_DigestSign(ctx.get(), nullptr, &length, data, input.size()) != 1) {
    return Fail("cannot sign the client assertion: " + OpenSslReason());
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                     input.size()) != 1) {
    return Fail("cannot sign the client assertion: " + OpenSslReason());
  }
  signature.resize(length);
  return signature;
}

}  // namespace

std::string Base64Url(std::string_view data) { return Encode(data, true); }
std::string Base64(std::string_view data) { return Encode(data, false); }

std::string NewUuid() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // Uniqueness is all a jti needs; the clock gives it when the generator
    // cannot.
    const auto ns = std::chrono::steady_clock::now().time_since_epoch().count();
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(ns >> ((i % 8) * 8));
  }
  // The high half of byte 6 holds the version and the top two bits of byte 8 the variant, so 0xFF
  // would become 0x4F and 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
      b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

Result<std::string> ClientAssertion(const ClientCertificate& certificate, std::string_view endpoint,
                                    std::string_view client_id, Clock::time_point now,
                                    const AssertionOptions& options) {
  // The JSON object stays open until the optional x5c member has been added.
  std::string header;
  if (options.algorithm == AssertionAlgorithm::kPS256) {
    header = R"({"alg":"PS256","typ":"JWT","x5t#S256":)" +
             Quote(Base64Url(Digest(EVP_sha256(), certificate.der())));
  } else {
    header = R"({"alg":"RS256","typ":"JWT","x5t":)" + Quote(Base64Url(Digest(EVP_sha1(), certificate.der())));
  }
  if (options.send_chain) {
    header += R"(,"x5c":[)";
    for (size_t i = 0; i < certificate.chain.size(); ++i) {
      if (i > 0) header += ',';
      // x5c entries take standard base64 with padding, unlike the thumbprint and the token's own
      // parts, which are base64url.
      header += Quote(Base64(certificate.chain[i]));
    }
    header += ']';
  }
  header += '}';

  // JWT times are whole seconds, so fractions are dropped: 1700000000.9 gives iat 1700000000 and
  // exp 1700000600.
  const int64_t issued = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const int64_t expires = issued + std::chrono::seconds(kAssertionLifetime).count();
  // Doubled braces are fmt's escape for literal ones. Strings must go through Quote, since the
  // format adds no quotation marks or escapes of its own.
  const std::string claims =
      fmt::format(R"({{"aud":{},"exp":{},"iat":{},"iss":{},"jti":{},"nbf":{},"sub":{}}})", Quote(endpoint),
                  expires, issued, Quote(client_id), Quote(NewUuid()), issued, Quote(client_id));

  std::string token = Base64Url(header) + "." + Base64Url(claims);
  // The signature covers the encoded text, so the second dot may be appended only after signing.
  Result<std::string> signature = Sign(certificate.key.get(), options.algorithm, token);
  if (!signature) return Fail(signature.error());
  token += '.';
  token += Base64Url(*signature);
  return token;
}

}  // namespace platform::azure
