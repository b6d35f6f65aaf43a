#pragma once

// The Azure identity layer: bearer tokens from Microsoft Entra ID for an
// application or a user described by the AZURE_* environment variables.
//
//   #include "platform/azure/environment_credential.h"
//
//   Environment env = Environment::FromProcess();                   // environment.h
//   Result<Runtime> runtime = Runtime::Default();                   // transport.h
//   Result<Cloud> cloud = CloudByName(env.Get("AZURE_ENVIRONMENT"));  // cloud.h
//   Result<std::unique_ptr<TokenCredential>> credential =
//       NewEnvironmentCredential(env, *runtime, *cloud);
//   // fails with the exact messages below; sends nothing yet
//   Result<AccessToken> token = (*credential)->GetToken(cloud->ResourceManagerScope());
//   // request header: "Authorization: Bearer " + token->token
//   // a Resource Manager answer 401: (*credential)->Invalidate();
//
// The scope names the resource the token is for, never the endpoint it is
// sent to: Resource Manager tokens take the cloud's audience + "/.default"
// (Cloud::ResourceManagerScope, or DefaultScope(audience)), also when the
// Resource Manager endpoint is moved elsewhere.
//
// The runtime's transport carries the token requests and its clock decides
// expiry, so that tests can replay answers (test_transport.h) and move time.
// SendWithRetries (retry.h) is the retry policy the token requests follow;
// Resource Manager calls may share it. Nothing here prints anything.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/azure/cloud.h"
#include "platform/azure/environment.h"
#include "platform/azure/token_credential.h"
#include "platform/azure/transport.h"
#include "platform/base/error.h"

namespace platform::azure {

// The kinds of credential the environment can describe.
enum class CredentialKind { kClientSecret, kClientCertificate, kUsernamePassword };

// What the environment asks for, read in this order (an empty variable
// counts as unset):
//
//   AZURE_TENANT_ID       required, else "missing environment variable AZURE_TENANT_ID"
//   AZURE_CLIENT_ID       required, else "missing environment variable AZURE_CLIENT_ID"
//   AZURE_ADDITIONALLY_ALLOWED_TENANTS   optional, ";"-separated
//   AZURE_CLIENT_SECRET   set: an application with this client secret
//   AZURE_CLIENT_CERTIFICATE_PATH        else, set: an application with the
//       certificate and private key of this PEM or PKCS#12 file, opened with
//       AZURE_CLIENT_CERTIFICATE_PASSWORD when set; the chain is sent when
//       AZURE_CLIENT_SEND_CERTIFICATE_CHAIN is "1" or "true" in any case.
//       An unreadable file gives
//       "failed to read certificate file \"<path>\": <reason>"
//   AZURE_USERNAME        else, set: that user with AZURE_PASSWORD, which
//       must be set, else "no value for AZURE_PASSWORD"
//   otherwise             "incomplete environment variable configuration. Only AZURE_TENANT_ID and
//   AZURE_CLIENT_ID are set"
//
// AZURE_AUTHORITY_HOST, when set, replaces the cloud's Entra ID authority.
struct EnvironmentSettings {
  CredentialKind kind = CredentialKind::kClientSecret;
  std::string tenant_id;
  std::string client_id;
  std::vector<std::string> additionally_allowed_tenants;
  std::string authority_host;  // AZURE_AUTHORITY_HOST; empty when unset

  std::string client_secret;

  std::string certificate_path;
  std::string certificate_data;  // the file's bytes
  std::string certificate_password;
  bool send_certificate_chain = false;

  std::string username;
  std::string password;
};

// Reads the variables as above; the certificate file is read here too.
Result<EnvironmentSettings> ReadEnvironmentSettings(const Environment& env);

// The credential the environment describes, for the cloud's authority
// unless AZURE_AUTHORITY_HOST gives another. Fails with the messages of
// ReadEnvironmentSettings, and when the credential cannot be built:
//
//   "invalid tenantID. You can locate your tenantID by following the instructions listed here:
//   https://learn.microsoft.com/partner-center/find-ids-and-domain-names"
//       (a tenant ID with other characters than ASCII letters, digits, "." and "-")
//   "cannot use an authority host without https"
//   "failed to load certificate from \"<path>\": <reason>", the reason one of
//       "found no certificate", "found no private key",
//       "found more than one private key", "key must be an RSA key",
//       "key doesn't match any certificate",
//       "pkcs12: decryption password incorrect", "pkcs12: <detail>"
//
// Nothing is sent before the first GetToken. Tokens are cached per scope
// and fetched anew at the refresh time the service gave (refresh_in), else
// five minutes before they expire; when that early fetch fails the cached
// token is used while it is valid (and the fetch is tried again after 30
// seconds at the earliest). Errors of GetToken read
//   "ClientSecretCredential: authentication failed: POST <token URL>: 401 Unauthorized: invalid_client:
//   AADSTS7000215: Invalid client secret is provided."
// (the service's error code and the first line of its description), or
// carry the transport's failure; they never hold a secret, a password, an
// assertion or a token.
Result<std::unique_ptr<TokenCredential>> NewEnvironmentCredential(const Environment& env,
                                                                  const Runtime& runtime, const Cloud& cloud);

// The scope of tokens for a resource: its identifier followed by
// "/.default" ("https://management.core.windows.net/" gives
// "https://management.core.windows.net//.default", as the SDKs send it).
inline std::string DefaultScope(std::string_view resource) { return std::string(resource) + "/.default"; }

}  // namespace platform::azure
