#include "platform/azure/retry.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>

#include "platform/base/time.h"

namespace platform::azure {

namespace {

bool ParseInt(std::string_view text, int64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

int MonthIndex(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// An HTTP date in the form servers send ("Sun, 06 Nov 1994 08:49:37 GMT").
std::optional<Clock::time_point> ParseHttpDate(std::string_view text) {
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT" || text[7] != ' ' ||
      text[11] != ' ' || text[16] != ' ' || text[19] != ':' || text[22] != ':') {
    return std::nullopt;
  }
  int64_t day = 0;
  int64_t year = 0;
  int64_t hour = 0;
  int64_t minute = 0;
  int64_t second = 0;
  const int month = MonthIndex(text.substr(8, 3));
  if (month < 0 || !ParseInt(text.substr(5, 2), day) || !ParseInt(text.substr(12, 4), year) ||
      !ParseInt(text.substr(17, 2), hour) || !ParseInt(text.substr(20, 2), minute) ||
      !ParseInt(text.substr(23, 2), second)) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = static_cast<int>(year) - 1900;
  tm.tm_mon = month;
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(hour);
  tm.tm_min = static_cast<int>(minute);
  tm.tm_sec = static_cast<int>(second);
  const time_t t = ::timegm(&tm);
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  return SystemTimeFromUnix(t);
}

bool IsRetryableTransportError(const Error& error) {
  // A refused, broken or slow connection may work on the next try; a name
  // that does not resolve, a certificate that is not trusted or an invalid
  // request will not.
  switch (static_cast<http::TransportFailure>(error.Code())) {
    case http::TransportFailure::kConnect:
    case http::TransportFailure::kTimeout:
    case http::TransportFailure::kConnectionBroken: return true;
    default: return false;
  }
}

}  // namespace

bool IsRetryableStatus(int status) {
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504: return true;
    default: return false;
  }
}

// A delay longer than any a server means (a day) stands for itself; it fails
// the request at once anyway, and larger numbers would overflow.
constexpr int64_t kLongestDelayMs = int64_t{24} * 3600 * 1000;

std::optional<Duration> ServerRetryDelay(const http::Response& response, Clock::time_point now) {
  for (const std::string_view name : {"Retry-After-Ms", "X-Ms-Retry-After-Ms"}) {
    int64_t ms = 0;
    if (ParseInt(response.header.Get(name), ms) && ms > 0)
      return std::chrono::milliseconds(std::min(ms, kLongestDelayMs));
  }
  const std::string_view retry_after = response.header.Get("Retry-After");
  int64_t seconds = 0;
  if (ParseInt(retry_after, seconds)) {
    if (seconds > 0) return std::chrono::milliseconds(std::min(seconds, kLongestDelayMs / 1000) * 1000);
    return std::nullopt;
  }
  if (const std::optional<Clock::time_point> at = ParseHttpDate(retry_after); at && *at > now) {
    return std::chrono::duration_cast<Duration>(*at - now);
  }
  return std::nullopt;
}

Duration RetryBackoff(int n, double random) {
  const double factor = 0.8 + 0.5 * std::clamp(random, 0.0, 1.0);
  const double tries = std::ldexp(1.0, std::min(n, 30)) - 1;
  const double ms = tries * std::chrono::duration<double, std::milli>(kRetryDelay).count() * factor;
  const Duration delay = std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(ms));
  return std::min(delay, kMaxRetryDelay);
}

Result<http::Response> SendWithRetries(const Runtime& runtime, http::Request request) {
  if (!request.timeout) request.timeout = kRequestTimeout;
  for (int n = 1;; ++n) {
    Result<http::Response> response = runtime.transport->Do(request);
    std::optional<Duration> delay;
    if (!response) {
      if (n > kMaxRetries || !IsRetryableTransportError(response.error())) return response;
    } else if (response->body_error.Failed()) {
      if (n > kMaxRetries) return Fail(response->body_error);
    } else {
      if (n > kMaxRetries || !IsRetryableStatus(response->status_code)) return response;
      delay = ServerRetryDelay(*response, runtime.now());
      // A server that asks for a long pause is not kept waiting for: the
      // caller hears of it at once.
      if (delay && *delay > kMaxRetryDelay) return response;
    }
    runtime.sleep(delay.value_or(RetryBackoff(n, runtime.random())));
  }
}

}  // namespace platform::azure
