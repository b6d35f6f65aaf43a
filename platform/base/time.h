#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A point in time: wall-clock time, shown in the local zone, and optionally a
// reading of the monotonic clock taken at the same moment, the way Go's
// time.Time carries both. The default value is the zero time (year 1, UTC).
class Time {
 public:
  Time() = default;

  // The current time in the local zone (TZ, else /etc/localtime), with a
  // monotonic reading counted from the start of the process.
  static Time Now();
  // A wall time in UTC without monotonic reading, for tests and decoders.
  static Time FromUnix(int64_t sec, int32_t nsec, bool local = false);

  bool IsZero() const { return sec_ == kZeroSec && nsec_ == 0; }
  int64_t Unix() const { return sec_; }
  int32_t Nanosecond() const { return nsec_; }
  bool HasMonotonic() const { return has_mono_; }
  // Nanoseconds since the process started; only meaningful with HasMonotonic().
  int64_t Monotonic() const { return mono_; }

  // Go's Time.String: "2024-05-01 14:03:07.5186 +0200 CEST m=+42.001093011".
  std::string String() const;
  void AppendString(std::string& out) const;

  // Go's Time.Format with a reference-time layout such as
  // "2006-01-02T15:04:05Z07:00" or "Mon Jan _2 15:04:05 2006".
  std::string Format(std::string_view layout) const;
  void AppendFormat(std::string& out, std::string_view layout) const;

 private:
  static constexpr int64_t kZeroSec = -62135596800;  // 0001-01-01T00:00:00Z

  int64_t sec_ = kZeroSec;
  int32_t nsec_ = 0;
  bool local_ = false;
  bool has_mono_ = false;
  int64_t mono_ = 0;
};

// std::chrono::system_clock counts nanoseconds in 64 bits, and so reaches
// only from the year 1677 to 2262. Times that outside servers send (a
// credential "valid until 4042", a date of 9999) are clamped to the ends of
// that range instead of overflowing.

// The instant unix_seconds after 1970-01-01T00:00:00Z, clamped.
std::chrono::system_clock::time_point SystemTimeFromUnix(int64_t unix_seconds);

// t moved by seconds (either way), clamped.
std::chrono::system_clock::time_point AddSeconds(std::chrono::system_clock::time_point t, int64_t seconds);

}  // namespace platform
