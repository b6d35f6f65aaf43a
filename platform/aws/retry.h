#pragma once

#include <string_view>

#include "platform/base/duration.h"
#include "platform/base/error.h"

namespace platform::aws {

// The "standard" retry mode of the AWS SDKs.
struct RetryPolicy {
  int max_attempts = 3;  // the first attempt included
  // The longest wait between two attempts.
  Duration max_backoff = std::chrono::seconds(20);
  // Whether 429 Too Many Requests is retried (container credentials).
  bool retry_too_many_requests = false;
  // One more error code that is retried (STS retries InvalidIdentityToken,
  // which its identity providers give for a token they have not seen yet).
  std::string_view also_retry_code;
};

// Statuses that are retried: 500, 502, 503 and 504.
bool IsRetryableStatus(int status);

// Error codes that are retried whatever the status: time-outs and throttling.
bool IsRetryableCode(std::string_view code);

// Codes that say the request was signed at the wrong time: always retried
// once the clock difference has been taken from the answer.
bool IsClockSkewCode(std::string_view code);

// Codes that may mean a wrong clock as well as wrong keys; retried only when
// the server's clock differs from ours by more than kClockSkewThreshold.
bool IsPossibleClockSkewCode(std::string_view code);
inline constexpr Duration kClockSkewThreshold = std::chrono::minutes(4);

// Whether a request that got no answer (an error of http::Client::Do) is
// worth sending again: a refused, reset or timed-out connection is; a host
// name that does not resolve, a TLS verification failure or a canceled
// request is not.
bool IsRetryableTransportError(const Error& error);

// The wait after failed attempt n (1 for the first): random × 2^n seconds,
// random in [0, 1), or exactly max_backoff once 2^n seconds would pass it.
Duration Backoff(int attempt, double random, Duration max_backoff);

}  // namespace platform::aws
