#pragma once

#include <string>

#include "platform/base/error.h"
#include "platform/http/response.h"

namespace platform::scaleway {

// The error of a request that the API answered with a status outside
// 200-299, with the HTTP status as its Code(). Its text names the request
// and gives the status and, when the body is one of the API's errors, its
// type, message and details:
//   GET https://api.scaleway.com/instance/v1/zones/fr-par-1/servers: 403 Forbidden: permissions_denied:
//   insufficient permissions: read server
// A body that is not JSON gives the status alone.
Error ResponseError(std::string_view method, std::string_view url, const http::Response& response);

}  // namespace platform::scaleway
