#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace platform::azure {

struct PrivateKeyDeleter {
  void operator()(EVP_PKEY* key) const;
};

// A client certificate with its RSA private key, as an application proves
// itself with.
struct ClientCertificate {
  // The DER of the certificate that matches the key, then of every other
  // certificate of the file in file order.
  std::vector<std::string> chain;
  std::shared_ptr<EVP_PKEY> key;

  const std::string& der() const { return chain.front(); }
};

// Reads the certificates and the private key of a PEM or PKCS#12 file.
//
// PEM: the blocks CERTIFICATE, PRIVATE KEY (PKCS#8) and RSA PRIVATE KEY
// (PKCS#1) in any order; others are ignored (encrypted keys included). A file
// without PEM blocks is read as PKCS#12 with the password (tried as both the
// empty password and no password when empty), whether written by OpenSSL 3
// (AES, SHA-256 MAC) or in the older forms (3DES, 40-bit RC2, SHA-1 MAC). The key must be RSA, there
// must be exactly one, and it is paired with the certificate that holds its
// public key. Errors: "found no certificate", "found no private key",
// "found more than one private key", "key must be an RSA key",
// "key doesn't match any certificate", "pkcs12: decryption password
// incorrect", "pkcs12: <what OpenSSL says>".
Result<ClientCertificate> ParseCertificates(std::string_view data, std::string_view password);

}  // namespace platform::azure
