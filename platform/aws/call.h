#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "platform/aws/api_error.h"
#include "platform/aws/retry.h"
#include "platform/aws/transport.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace platform::aws {

// An AWS operation, as messages name it: service "STS", name "AssumeRole".
struct Operation {
  std::string_view service_id;
  std::string_view name;
};

// Makes the request of one attempt, signed at signing_time when it is signed.
using BuildRequest = std::function<Result<http::Request>(Clock::time_point signing_time)>;

// Reads the service's error out of a failed response; nothing when the body
// holds none. A service without error documents passes an empty function:
// its failures read "http response error StatusCode: 404".
using ParseError = std::function<std::optional<ApiError>(const http::Response&)>;

// Sends an AWS request with the standard retries and returns the first
// answer with a 2xx status and a whole body. Each attempt has
// kAttemptTimeout to complete unless the request sets its own time-out.
//
// Errors read as the AWS SDK for Go's:
//   operation error STS: AssumeRole, https response error StatusCode: 403, RequestID: …, api error
//   AccessDenied: … operation error EC2: DescribeInstances, exceeded maximum number of attempts, 3, https
//   response error StatusCode: 503, …
// A failure of build (no credentials, say) is not retried and reads
// "operation error EC2: DescribeInstances, " followed by its text. When the
// last attempt got an answer, the error's code is its HTTP status.
Result<http::Response> Call(const Runtime& runtime, Transport& transport, const RetryPolicy& policy,
                            Operation operation, const BuildRequest& build, const ParseError& parse_error);

// The instant a Date header gives ("Tue, 21 Sep 2021 17:41:25 GMT"), or none.
std::optional<Clock::time_point> ParseHttpDate(std::string_view text);

}  // namespace platform::aws
