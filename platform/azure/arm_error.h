#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/http/response.h"

namespace platform::azure {

// What a failed Resource Manager answer says about itself.
struct ArmErrorDetails {
  int status = 0;
  std::string code;        // "ResourceGroupNotFound"; empty when the body names none
  std::string message;     // the service's message, on one line
  std::string request_id;  // x-ms-request-id, for the service's support
};

// Reads the error of an answer: the code and message from the body's
// {"error":{"code","message"}}, else {"odata.error":{...}}, else a top-level
// {"code","message"} as some services send; else the code from the
// x-ms-error-code header. A body that is not JSON gives no code, and its
// text (on one line, shortened) stands for the message.
ArmErrorDetails ParseArmError(const http::Response& response);

// The error for a request that the server answered with a status other than
// success, as the Azure SDKs word it, on one line:
//   GET https://management.azure.com/subscriptions/s/resourceGroups/x/...:
//   RESPONSE 404: 404 Not Found: ERROR CODE: ResourceGroupNotFound: Resource
//   group 'x' could not be found. (request ID 1b2c...)
// The query of the address (api-version, skip tokens) is left out. The
// error's Code() is the HTTP status.
Error ArmResponseError(std::string_view method, std::string_view url, const http::Response& response);

}  // namespace platform::azure
