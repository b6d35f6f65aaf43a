#pragma once

#include <string>
#include <string_view>

#include "platform/azure/certificate.h"
#include "platform/azure/token_credential.h"
#include "platform/base/error.h"

namespace platform::azure {

// base64url without padding (JWT), and standard base64 with padding (x5c).
std::string Base64Url(std::string_view data);
std::string Base64(std::string_view data);

// A random (version 4) UUID in its text form.
std::string NewUuid();

enum class AssertionAlgorithm {
  kPS256,  // RSA-PSS with SHA-256, certificate named by x5t#S256: Entra ID
  kRS256,  // RSA PKCS#1 v1.5 with SHA-256, named by x5t (SHA-1): AD FS
};

struct AssertionOptions {
  AssertionAlgorithm algorithm = AssertionAlgorithm::kPS256;
  bool send_chain = false;  // x5c: the whole chain, signing certificate first
};

// The client assertion of an application that proves itself with a
// certificate: a JWT for the token endpoint (aud) with iss and sub the
// client ID, a fresh jti, nbf and iat now, exp ten minutes later, signed with
// the certificate's key.
Result<std::string> ClientAssertion(const ClientCertificate& certificate, std::string_view endpoint,
                                    std::string_view client_id, Clock::time_point now,
                                    const AssertionOptions& options);

}  // namespace platform::azure
