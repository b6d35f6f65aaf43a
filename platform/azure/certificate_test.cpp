/*
 * Checks ParseCertificates on PEM and PKCS#12 input that the testcert helpers build from one
 * shared set of keys and certificates. The first test runs a table of input that must parse and
 * compares the chain and the key; the second runs a table of input that must fail and compares the
 * exact message. The shared set is made on first use and serves both tests, so a case must not
 * change it.
 */
#include "platform/azure/certificate.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <functional>

#include "platform/azure/test_certificates.h"

namespace platform::azure {
namespace {

using namespace testcert;

// One signing key with its certificate, a second key with its certificate,
// and a certificate authority's certificate for the chain.
struct Material {
  // Members are initialized in the order they are declared, so each key has to stay above the
  // certificate signed with it; the other way round SelfSigned would read a key that does not
  // exist yet.
  Key key = NewRsaKey();
  Cert cert = SelfSigned(key.get(), "client");
  Key other_key = NewRsaKey();
  Cert other_cert = SelfSigned(other_key.get(), "other");
  Key ca_key = NewRsaKey();
  Cert ca_cert = SelfSigned(ca_key.get(), "ca");
  // This key and certificate belong together, so the "EC key" case can only be refused for the
  // type of the key, not for a missing match.
  Key ec_key = NewEcKey();
  Cert ec_cert = SelfSigned(ec_key.get(), "ec");
};

// The static is built on the first call and the same object is returned afterwards, so keys and
// DER compared within a test come from the same set.
Material& M() {
  static Material m;
  return m;
}

TEST(ParseCertificates, FindsTheKeyAndPutsItsCertificateFirst) {
  Material& m = M();
  const std::string cert = CertPem(m.cert.get());
  const std::string ca = CertPem(m.ca_cert.get());
  const std::string key8 = KeyPkcs8Pem(m.key.get());
  const std::string key1 = KeyPkcs1Pem(m.key.get());
  struct Case {
    std::string name;
    std::string data;
    std::string password;
    std::vector<std::string> chain;  // expected DER order
  };
  const std::string cert_der = CertDer(m.cert.get());
  const std::string ca_der = CertDer(m.ca_cert.get());
  // The chain starts with the key's certificate whatever the file order: ca + key8 + cert holds
  // the authority first, yet {cert_der, ca_der} is expected.
  const std::vector<Case> cases = {
      {"PEM, key first", key8 + cert, "", {cert_der}},
      {"PEM, certificate first", cert + key8, "", {cert_der}},
      {"PEM, PKCS#1 key", cert + key1, "", {cert_der}},
      {"PEM, the key's certificate after another", ca + key8 + cert, "", {cert_der, ca_der}},
      {"PEM, other blocks and text around",
       "subject=CN = client\n" + cert + "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n" + key8,
       "",
       {cert_der}},
      {"PEM with a password given", cert + key8, "ignored", {cert_der}},
      {"PKCS#12, password",
       Pkcs12(m.key.get(), {m.cert.get(), m.ca_cert.get()}, "pa55"),
       "pa55",
       {cert_der, ca_der}},
      {"PKCS#12, empty password", Pkcs12(m.key.get(), {m.cert.get()}, ""), "", {cert_der}},
      {"PKCS#12, no password", Pkcs12(m.key.get(), {m.cert.get()}, nullptr), "", {cert_der}},
      {"PKCS#12, 3DES and SHA-1 MAC",
       Pkcs12(m.key.get(), {m.cert.get()}, "pa55", Pkcs12Kind::kTripleDes),
       "pa55",
       {cert_der}},
      {"PKCS#12, RC2-40 certificates",
       Pkcs12(m.key.get(), {m.cert.get(), m.ca_cert.get()}, "pa55", Pkcs12Kind::kRc2Legacy),
       "pa55",
       {cert_der, ca_der}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ClientCertificate> parsed = ParseCertificates(c.data, c.password);
    // ASSERT leaves the test at the first input that fails to parse, because the lines below
    // dereference the result.
    ASSERT_TRUE(parsed) << parsed.error().Message();
    EXPECT_EQ(parsed->chain, c.chain);
    // EVP_PKEY_eq returns 1 for equal keys, 0 for different ones and negative values for errors,
    // so the result is compared with 1 and not taken as a truth value.
    EXPECT_EQ(EVP_PKEY_eq(parsed->key.get(), m.key.get()), 1);
  }
}

TEST(ParseCertificates, RefusesWhatCannotSign) {
  Material& m = M();
  const std::string cert = CertPem(m.cert.get());
  const std::string key = KeyPkcs8Pem(m.key.get());
  struct Case {
    std::string name;
    std::string data;
    std::string password;
    std::string error;
  };
  // Two keys are refused even though one of them fits the certificate. The encrypted PEM key comes
  // with its right password and still counts as no key. An empty file has no PEM block, so it ends
  // in the PKCS#12 message.
  const std::vector<Case> cases = {
      {"no key", cert, "", "found no private key"},
      {"no certificate", key, "", "found no certificate"},
      {"two keys", key + cert + KeyPkcs8Pem(m.other_key.get()), "", "found more than one private key"},
      {"key of another certificate", KeyPkcs8Pem(m.other_key.get()) + cert, "",
       "key doesn't match any certificate"},
      {"encrypted PEM key", EncryptedKeyPem(m.key.get(), "pa55") + cert, "pa55", "found no private key"},
      {"EC key", KeyPkcs8Pem(m.ec_key.get()) + CertPem(m.ec_cert.get()), "", "key must be an RSA key"},
      {"PKCS#12, wrong password", Pkcs12(m.key.get(), {m.cert.get()}, "pa55"), "wrong",
       "pkcs12: decryption password incorrect"},
      {"PKCS#12, password missing", Pkcs12(m.key.get(), {m.cert.get()}, "pa55"), "",
       "pkcs12: decryption password incorrect"},
      {"PKCS#12 without key", Pkcs12(nullptr, {m.cert.get()}, "pa55"), "pa55", "found no private key"},
      {"neither PEM nor PKCS#12", "not a certificate", "", "pkcs12: the file is neither PEM nor PKCS#12"},
      {"empty file", "", "", "pkcs12: the file is neither PEM nor PKCS#12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ClientCertificate> parsed = ParseCertificates(c.data, c.password);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().Message(), c.error);
    // Searching for an empty string finds it at position 0, so without this condition each case
    // with an empty password would fail.
    if (!c.password.empty()) {
      EXPECT_EQ(parsed.error().Message().find(c.password), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace platform::azure
