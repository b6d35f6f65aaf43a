#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/http/response.h"

namespace platform::aws {

// What an AWS service said when it refused a request.
struct ApiError {
  std::string code;     // "AuthFailure", "AccessDenied"
  std::string message;  // the service's text
  std::string request_id;
};

// Reads the error document of a Query-protocol service: EC2's
// <Response><Errors><Error>…</Error></Errors><RequestID>…</RequestID></Response>
// or the <ErrorResponse><Error>…</Error><RequestId>…</RequestId></ErrorResponse>
// of STS and most others. Element names are matched without namespace.
// Nothing when the body is not such a document (a proxy's HTML page).
std::optional<ApiError> ParseQueryError(std::string_view body);

// The request ID of a response: the x-amzn-RequestId header (or the older
// x-amz-request-id), else none.
std::string RequestIdHeader(const http::Response& response);

// A failed response in the words the AWS SDK for Go uses:
//   https response error StatusCode: 403, RequestID: 1b2c…, api error AccessDenied: User … is not authorized
// and, for a body that is not an error document:
//   https response error StatusCode: 502, RequestID: , the body is not an AWS error response
std::string DescribeResponseError(const http::Response& response, const std::optional<ApiError>& error);

}  // namespace platform::aws
