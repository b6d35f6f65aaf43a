#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

namespace platform::azure::testcert {

struct KeyFree {
  void operator()(EVP_PKEY* key) const;
};
struct CertFree {
  void operator()(X509* cert) const;
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Keys and self-signed certificates made for a test.
Key NewRsaKey();
Key NewEcKey();
Cert SelfSigned(EVP_PKEY* key, const std::string& common_name);

std::string CertPem(X509* cert);
std::string CertDer(X509* cert);
std::string KeyPkcs8Pem(EVP_PKEY* key);
std::string KeyPkcs1Pem(EVP_PKEY* key);  // "RSA PRIVATE KEY"
std::string EncryptedKeyPem(EVP_PKEY* key, const std::string& password);

// How a PKCS#12 file is protected.
enum class Pkcs12Kind {
  kAes,        // OpenSSL 3's default: AES-256 and a SHA-256 MAC
  kTripleDes,  // 3DES for key and certificates, SHA-1 MAC
  kRc2Legacy,  // OpenSSL 1.1's default: 40-bit RC2 for the certificates, 3DES for the key, SHA-1 MAC
};

// A PKCS#12 file with the key (may be null) and the certificates, protected
// by password (null for none).
std::string Pkcs12(EVP_PKEY* key, const std::vector<X509*>& certs, const char* password,
                   Pkcs12Kind kind = Pkcs12Kind::kAes);

}  // namespace platform::azure::testcert
