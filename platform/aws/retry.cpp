/*
 * Holds the decisions of a retry loop: which statuses, error codes and transport failures deserve
 * another attempt, and how long to wait before it. The functions keep no state, so counting
 * attempts and comparing clocks is left to the caller.
 */
#include "platform/aws/retry.h"

#include <array>
#include <cmath>

#include "platform/http/client.h"

namespace platform::aws {

bool IsRetryableStatus(int status) {
  return status == 500 || status == 502 || status == 503 || status == 504;
}

bool IsRetryableCode(std::string_view code) {
  static constexpr std::array<std::string_view, 16> kCodes = {
      "RequestTimeout",
      "RequestTimeoutException",
      "Throttling",
      "ThrottlingException",
      "ThrottledException",
      "RequestThrottledException",
      "TooManyRequestsException",
      "ProvisionedThroughputExceededException",
      "TransactionInProgressException",
      "RequestLimitExceeded",
      "BandwidthLimitExceeded",
      "LimitExceededException",
      "RequestThrottled",
      "SlowDown",
      "PriorRequestNotComplete",
      "EC2ThrottledException",
  };
  for (std::string_view c : kCodes) {
    if (c == code) return true;
  }
  return false;
}

bool IsClockSkewCode(std::string_view code) {
  return code == "RequestExpired" || code == "RequestInTheFuture" || code == "RequestTimeTooSkewed";
}

bool IsPossibleClockSkewCode(std::string_view code) {
  return code == "AuthFailure" || code == "SignatureDoesNotMatch" || code == "InvalidSignatureException";
}

// The error's code is read as an http::TransportFailure, so the error must come from the HTTP
// client; a value not listed here means no retry.
bool IsRetryableTransportError(const Error& error) {
  switch (static_cast<http::TransportFailure>(error.Code())) {
    case http::TransportFailure::kConnect:
    case http::TransportFailure::kTimeout:
    case http::TransportFailure::kConnectionBroken: return true;
    default: return false;
  }
}

Duration Backoff(int attempt, double random, Duration max_backoff) {
  const double max_seconds = std::chrono::duration<double>(max_backoff).count();
  // Past the attempt whose 2^n seconds reaches the cap the wait is the cap
  // itself, without jitter.
  if (max_seconds <= 1 || attempt > std::log2(max_seconds)) return max_backoff;
  // With a cap of 20 s, log2 is about 4.32: attempt 4 gets here and waits random × 16 s, while
  // attempt 5 has already returned the full 20 s.
  const double seconds = random * std::ldexp(1.0, attempt);
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace platform::aws
