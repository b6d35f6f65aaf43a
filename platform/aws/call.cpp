/*
 * Runs an AWS operation as a series of attempts. Call builds a request for each round and hands it
 * to Send, which reports either a usable response or a failure text with a verdict on retrying;
 * Call then returns, gives up or sleeps. The rounds share the clock skew held in the runtime: Send
 * updates it from the Date header of an answer, and the next request is signed with the corrected
 * time.
 */
#include "platform/aws/call.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <ctime>

#include "platform/base/time.h"

namespace platform::aws {

namespace {

// The outcome of one attempt.
struct Attempt {
  std::optional<http::Response> response;  // a 2xx answer with its whole body
  std::string failure;                     // else why the attempt failed
  int status = 0;                          // the status of a failed answer
  bool retryable = false;
};

int MonthIndex(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// The whole text must be digits that fit: "2x" fails because parsing stops before the end, and an
// empty text fails too.
bool ParseInt(std::string_view text, int& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Notes the difference between the server's clock and ours when it is worth
// correcting, and forgets it when it is not (any more).
void NoteClockSkew(const Runtime& runtime, const http::Response& response) {
  // Without a readable Date the skew noted earlier stays as it is. A positive skew means that the
  // server is ahead: 17:41:25 there against 17:23:20 here gives 1085 seconds.
  const std::optional<Clock::time_point> server = ParseHttpDate(response.header.Get("Date"));
  if (!server) return;
  const Duration skew = std::chrono::duration_cast<Duration>(*server - runtime.now());
  const bool large = skew > kClockSkewThreshold || skew < -kClockSkewThreshold;
  runtime.clock_skew_ns->store(large ? skew.count() : 0);
}

bool SkewIsLarge(const Runtime& runtime) {
  const Duration skew(runtime.clock_skew_ns->load());
  return skew > kClockSkewThreshold || skew < -kClockSkewThreshold;
}

Attempt Send(const Runtime& runtime, Transport& transport, const RetryPolicy& policy, http::Request request,
             const ParseError& parse_error) {
  // A limit set by the builder of the request wins over the default.
  if (!request.timeout) request.timeout = kAttemptTimeout;
  Attempt attempt;
  Result<http::Response> response = transport.Do(request);
  if (!response) {
    attempt.failure = "request send failed, " + response.error().Message();
    attempt.retryable = IsRetryableTransportError(response.error());
    return attempt;
  }
  // Must come before the retry decision below, which reads the skew just stored. Failed answers
  // count too, since a refused signature is where the server's time is needed.
  if (runtime.correct_clock_skew) NoteClockSkew(runtime, *response);
  // Checked before the status, so a 2xx answer with a broken body is retried. The status stays 0
  // in this case and becomes the error's code.
  if (response->body_error.Failed()) {
    attempt.failure = "read response body, " + response->body_error.Message();
    attempt.retryable = true;
    return attempt;
  }
  const int status = response->status_code;
  if (status >= 200 && status < 300) {
    attempt.response = std::move(*response);
    return attempt;
  }
  attempt.status = status;
  std::optional<ApiError> error;
  if (parse_error) {
    error = parse_error(*response);
    attempt.failure = DescribeResponseError(*response, error);
  } else {
    attempt.failure = fmt::format("http response error StatusCode: {}", status);
  }
  const std::string_view code = error ? std::string_view(error->code) : std::string_view();
  // The code must be non-empty before it is compared, or an unset also_retry_code would match each
  // answer that has no error code.
  attempt.retryable = IsRetryableStatus(status) || IsRetryableCode(code) ||
                      (!code.empty() && code == policy.also_retry_code) ||
                      (runtime.correct_clock_skew && IsClockSkewCode(code)) ||
                      (IsPossibleClockSkewCode(code) && SkewIsLarge(runtime)) ||
                      (policy.retry_too_many_requests && status == 429);
  return attempt;
}

}  // namespace

std::optional<Clock::time_point> ParseHttpDate(std::string_view text) {
  // IMF-fixdate, the only form servers send today: "Sun, 06 Nov 1994 08:49:37 GMT".
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT") return std::nullopt;
  std::tm tm{};
  int year = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  const int month = MonthIndex(text.substr(8, 3));
  if (month < 0 || !ParseInt(text.substr(5, 2), tm.tm_mday) || !ParseInt(text.substr(12, 4), year) ||
      text[7] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' || text[22] != ':' ||
      !ParseInt(text.substr(17, 2), hour) || !ParseInt(text.substr(20, 2), minute) ||
      !ParseInt(text.substr(23, 2), second)) {
    return std::nullopt;
  }
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, where mktime would apply the local time zone. Its failure
  // value -1 is also the last second of 1969, which therefore yields nothing.
  const time_t t = ::timegm(&tm);
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  return SystemTimeFromUnix(t);
}

Result<http::Response> Call(const Runtime& runtime, Transport& transport, const RetryPolicy& policy,
                            Operation operation, const BuildRequest& build, const ParseError& parse_error) {
  const std::string prefix = fmt::format("operation error {}: {}, ", operation.service_id, operation.name);
  // A limit of zero or less still allows one attempt.
  const int max_attempts = std::max(policy.max_attempts, 1);
  for (int n = 1;; ++n) {
    // Built anew in each round so that a retry carries a signature made with the current,
    // skew-corrected time.
    Result<http::Request> request = build(runtime.SigningTime());
    if (!request) return Fail(Error::Wrap(request.error(), prefix));
    Attempt attempt = Send(runtime, transport, policy, std::move(*request), parse_error);
    if (attempt.response) return std::move(*attempt.response);
    // With a single attempt allowed, the failure is reported plainly, without the words about
    // exceeded attempts.
    if (!attempt.retryable || max_attempts == 1) return Fail(Error(prefix + attempt.failure, attempt.status));
    if (n >= max_attempts) {
      return Fail(Error(
          fmt::format("{}exceeded maximum number of attempts, {}, {}", prefix, max_attempts, attempt.failure),
          attempt.status));
    }
    // n is the number of attempts already made, so the wait grows with each failure.
    runtime.sleep(Backoff(n, runtime.random(), policy.max_backoff));
  }
}

}  // namespace platform::aws
