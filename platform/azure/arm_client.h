#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/azure/cloud.h"
#include "platform/azure/environment.h"
#include "platform/azure/token_credential.h"
#include "platform/azure/transport.h"
#include "platform/base/error.h"

namespace platform::azure {

// Where Resource Manager requests go, and the scope of their tokens.
struct ArmEndpoint {
  std::string url;    // "https://management.azure.com", no trailing slash
  std::string scope;  // "https://management.core.windows.net//.default"
};

// The endpoint of the cloud that AZURE_ENVIRONMENT names (the public cloud
// when it is empty or unset), or AZURE_RESOURCE_MANAGER_ENDPOINT in its
// place, with the cloud's token scope either way. Fails for an unknown cloud
// (CloudByName's error) and for an endpoint that is not an https URL:
//   invalid value "http://x" for environment variable AZURE_RESOURCE_MANAGER_ENDPOINT: an https URL is
//   required
Result<ArmEndpoint> ResolveArmEndpoint(const Environment& env);

// Path-escapes one segment of an address as Go's url.PathEscape does:
// letters, digits and -._~$&+:=@ stay, every other byte becomes %XX.
std::string EscapePathSegment(std::string_view segment);

// Sends GET requests to Resource Manager: a bearer token from the credential
// for the endpoint's scope, api-version, Accept: application/json and an
// x-ms-client-request-id (a random UUID) that the service logs. Failed tries
// are repeated by the Azure SDKs' retry policy (SendWithRetries, retry.h).
// A 401 makes the credential forget its token, so that the next request
// fetches a new one; the request itself fails. Only 200 counts as success;
// other answers give ArmResponseError (arm_error.h).
//
// A client is used by one thread at a time.
class ArmClient {
 public:
  ArmClient(ArmEndpoint endpoint, std::shared_ptr<TokenCredential> credential, Runtime runtime);

  // GET of path (below the endpoint, its segments already escaped) with the
  // api-version; the body of the 200 answer.
  Result<std::string> Get(std::string_view path, std::string_view api_version);
  // GET of an absolute address as the service gave it (a listing's
  // nextLink, which carries its own api-version). Only https addresses are
  // sent a token; others fail without a request.
  Result<std::string> GetURL(std::string_view url);

  const ArmEndpoint& endpoint() const { return endpoint_; }

  // Gives the x-ms-client-request-id of each request; tests set their own.
  std::function<std::string()> new_request_id;

 private:
  ArmEndpoint endpoint_;
  std::shared_ptr<TokenCredential> credential_;
  Runtime runtime_;
};

// A random (version 4) UUID in its lower-case text form, made of 16 bytes.
std::string FormatUUID(const std::array<unsigned char, 16>& bytes);

}  // namespace platform::azure
