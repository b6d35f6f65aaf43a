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

// A PKCS#12 file with the key (may be null) and the certificates, protected
// by password (null for none); legacy uses 3DES and a SHA-1 MAC instead of
// OpenSSL 3's AES and SHA-256.
std::string Pkcs12(EVP_PKEY* key, const std::vector<X509*>& certs, const char* password, bool legacy = false);

}  // namespace platform::azure::testcert
