#pragma once

#include <chrono>
#include <optional>

#include "platform/azure/transport.h"
#include "platform/base/duration.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace platform::azure {

// The retry policy of the Azure SDKs, which both token requests and Resource
// Manager calls follow:
//
// - up to kMaxRetries retries after the first try, for the statuses 408,
//   429, 500, 502, 503 and 504 and for transport failures (the connection
//   failed, broke or timed out, or the body broke off);
// - before retry n (1, 2, 3) the server's delay when it gave one
//   (retry-after-ms, then x-ms-retry-after-ms, in milliseconds, then
//   Retry-After in seconds or as an HTTP date), else
//   (2^n - 1) × 800 ms × a random factor in [0.8, 1.3), at most 60 s;
// - a server delay above 60 s is not waited for: the answer is returned at
//   once.
inline constexpr int kMaxRetries = 3;
inline constexpr Duration kRetryDelay = std::chrono::milliseconds(800);
inline constexpr Duration kMaxRetryDelay = std::chrono::seconds(60);

// Whether an answer with this status is tried again.
bool IsRetryableStatus(int status);

// The delay that an answer asks for, or nothing when it gives none (or a
// non-positive or unreadable one). now is needed for an HTTP date.
std::optional<Duration> ServerRetryDelay(const http::Response& response, Clock::time_point now);

// The delay before retry n (from 1) when the server gave none; random is in [0, 1).
Duration RetryBackoff(int n, double random);

// Sends request through the runtime's transport, retrying as above. Gives the
// last answer, whatever its status, or the last transport failure (a body
// that broke off is such a failure, with the body's error). A request
// without a time-out gets kRequestTimeout for each try.
Result<http::Response> SendWithRetries(const Runtime& runtime, http::Request request);

}  // namespace platform::azure
