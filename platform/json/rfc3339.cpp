/*
 * Reads a time stamp by fixed positions, eating the text from the front: the 19 characters of date
 * and time, then an optional fraction, then the zone, which must use up all that is left. Any
 * mismatch ends the parse with nullopt. The date becomes a day count, and from it and the offset
 * comes the Unix time.
 */
#include "platform/json/rfc3339.h"

#include <cstdint>

namespace platform::json {

namespace {

// Reads the decimal number in text, which must be all digits, and checks that
// it lies in [lo, hi].
bool ParseField(std::string_view text, int lo, int hi, int& out) {
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return v >= lo && v <= hi;
}

bool IsLeap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar
// (Howard Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so a leap day comes last; January and February belong to the
  // year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first: January of year 0 gives y
  // = -1, era -1 and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // March is month 0 here: 1 April gives (153 * 1 + 2) / 5 + 1 - 1 = 31.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<Time> ParseRFC3339(std::string_view s) {
  // 2006-01-02T15:04:05
  if (s.size() < 19) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  int year, month, day, hour, min, sec;
  // The order matters: DaysIn indexes its table by month, so month must have passed its range
  // check first.
  if (!ParseField(s.substr(0, 4), 0, 9999, year) || !ParseField(s.substr(5, 2), 1, 12, month) ||
      !ParseField(s.substr(8, 2), 1, DaysIn(month, year), day) || !ParseField(s.substr(11, 2), 0, 23, hour) ||
      !ParseField(s.substr(14, 2), 0, 59, min) || !ParseField(s.substr(17, 2), 0, 59, sec)) {
    return std::nullopt;
  }
  s.remove_prefix(19);

  int32_t nsec = 0;
  if (s.size() >= 2 && s[0] == '.' && s[1] >= '0' && s[1] <= '9') {
    size_t n = 1;
    int32_t scale = 100'000'000;
    for (; n < s.size() && s[n] >= '0' && s[n] <= '9'; ++n) {
      // After nine digits scale is 0, so further digits add nothing and nsec cannot overflow.
      nsec += (s[n] - '0') * scale;
      scale /= 10;
    }
    s.remove_prefix(n);
  }

  int offset = 0;  // seconds east of UTC
  if (s != "Z") {
    // +07:00 or -07:00
    if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':') return std::nullopt;
    int zone_hour, zone_min;
    if (!ParseField(s.substr(1, 2), 0, 23, zone_hour) || !ParseField(s.substr(4, 2), 0, 59, zone_min)) {
      return std::nullopt;
    }
    offset = (zone_hour * 60 + zone_min) * 60;
    if (s[0] == '-') offset = -offset;
  }

  const int64_t unix =
      DaysFromCivil(year, month, day) * 86400 + int64_t{hour} * 3600 + int64_t{min} * 60 + sec - offset;
  return Time::FromUnix(unix, nsec);
}

}  // namespace platform::json
