/*
 * Reads the clocks into Time values, writes those values as text by a layout, and converts Unix
 * seconds to clamped system_clock instants. Formatting splits the stored seconds into calendar
 * fields once; a loop then cuts the next element off the front of the layout, copies the literal
 * text before it and appends the matching field, until no element is left. Output goes to the end
 * of the caller's string, and the functions that return a string wrap this with a fresh one. The
 * clamping functions at the end work without Time.
 */
#include "platform/base/time.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace platform {

namespace {

// The monotonic reading is counted from here, so "m=" shows the process's age.
const int64_t kProcessStart = [] {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}();

// Indexed by month - 1; the short names are the first three letters of these.
constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};

// The broken-down time in the value's zone.
struct Civil {
  int64_t year;
  int month;  // 1..12
  int day;
  int yday;  // 1..366
  int wday;  // 0 = Sunday
  int hour, min, sec;
  long offset;  // seconds east of UTC
  std::string zone;
};

// Splits Unix seconds into calendar fields. The _r functions fill the local struct instead of one
// shared between threads.
Civil ToCivil(int64_t sec, bool local) {
  const auto t = static_cast<time_t>(sec);
  tm parts{};
  if (local) {
    localtime_r(&t, &parts);
  } else {
    gmtime_r(&t, &parts);
  }
  Civil c;
  // tm counts years from 1900 and months and year days from 0, so 124 becomes 2024. Widening first
  // keeps the addition from overflowing int.
  c.year = int64_t{parts.tm_year} + 1900;
  c.month = parts.tm_mon + 1;
  c.day = parts.tm_mday;
  c.yday = parts.tm_yday + 1;
  c.wday = parts.tm_wday;
  c.hour = parts.tm_hour;
  c.min = parts.tm_min;
  c.sec = parts.tm_sec;
  c.offset = local ? parts.tm_gmtoff : 0;
  // An empty zone name is allowed; AppendFormat then prints the numeric offset in its place.
  c.zone = local ? (parts.tm_zone != nullptr ? parts.tm_zone : "") : "UTC";
  return c;
}

// Appends v in decimal, padded with zeros to at least width digits.
void AppendInt(std::string& out, int64_t v, int width) {
  uint64_t u = static_cast<uint64_t>(v);
  if (v < 0) {
    out.push_back('-');
    // Negating in unsigned arithmetic also gives the right magnitude for the smallest int64_t,
    // which has no positive counterpart.
    u = 0 - u;
  }
  char buf[24];
  size_t w = sizeof buf;
  // Digits are written from the end of buf, and the body runs once even for 0. For v = 7 and width
  // = 2, one digit leaves width at 1, so one zero goes in front: "07". The minus sign is not
  // counted in width.
  do {
    buf[--w] = static_cast<char>('0' + u % 10);
    u /= 10;
    --width;
  } while (u > 0);
  for (; width > 0; --width) out.push_back('0');
  out.append(buf + w, sizeof buf - w);
}

// The layout elements. "Zero" forms pad with zeros and "Under" forms with spaces; the ISO8601
// forms print Z for a zero offset where the Num forms print +00.
enum class Chunk {
  kNone,
  kLongMonth,
  kMonth,
  kNumMonth,
  kZeroMonth,
  kLongWeekDay,
  kWeekDay,
  kDay,
  kUnderDay,
  kZeroDay,
  kUnderYearDay,
  kZeroYearDay,
  kHour,
  kHour12,
  kZeroHour12,
  kMinute,
  kZeroMinute,
  kSecond,
  kZeroSecond,
  kLongYear,
  kYear,
  kPM,
  kpm,
  kTZ,
  kISO8601TZ,
  kISO8601SecondsTZ,
  kISO8601ShortTZ,
  kISO8601ColonTZ,
  kISO8601ColonSecondsTZ,
  kNumTZ,
  kNumSecondsTZ,
  kNumShortTZ,
  kNumColonTZ,
  kNumColonSecondsTZ,
  kFracSecond0,
  kFracSecond9,
};

// The layout split around one element. prefix and suffix are views into the layout, so its text
// must outlive them.
struct Found {
  std::string_view prefix;
  Chunk chunk = Chunk::kNone;
  std::string_view suffix;
  int digits = 0;  // for fractions
  char separator = '.';
};

// Tells a short name from the start of a longer word: the "Jan" in "Janet" stays literal text.
bool StartsWithLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }

bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Finds the first element of the reference time in layout, as Go's
// nextStdChunk does.
Found NextChunk(std::string_view layout) {
  auto found = [&](size_t i, Chunk c, size_t len) {
    return Found{layout.substr(0, i), c, layout.substr(i + len)};
  };
  auto at = [&](size_t i, std::string_view s) { return layout.substr(i, s.size()) == s; };
  // The leftmost element wins. Where several start at the same place, the longer spelling is
  // tested first, or a shorter one would match and leave its tail as stray text.
  for (size_t i = 0; i < layout.size(); ++i) {
    switch (layout[i]) {
      case 'J':
        if (at(i, "Jan")) {
          if (at(i, "January")) return found(i, Chunk::kLongMonth, 7);
          if (!StartsWithLower(layout.substr(i + 3))) return found(i, Chunk::kMonth, 3);
        }
        break;
      case 'M':
        if (at(i, "Mon")) {
          if (at(i, "Monday")) return found(i, Chunk::kLongWeekDay, 6);
          if (!StartsWithLower(layout.substr(i + 3))) return found(i, Chunk::kWeekDay, 3);
        }
        if (at(i, "MST")) return found(i, Chunk::kTZ, 3);
        break;
      case '0':
        // The second digit picks the element: "03" gives index 2, the zero-padded 12-hour clock.
        // "002" fails this test because its second character is 0, and is matched below.
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          static constexpr Chunk k0x[] = {Chunk::kZeroMonth,  Chunk::kZeroDay,    Chunk::kZeroHour12,
                                          Chunk::kZeroMinute, Chunk::kZeroSecond, Chunk::kYear};
          return found(i, k0x[layout[i + 1] - '1'], 2);
        }
        if (at(i, "002")) return found(i, Chunk::kZeroYearDay, 3);
        break;
      case '1':
        // "15" is the 24-hour clock; a 1 followed by anything else is the month.
        if (at(i, "15")) return found(i, Chunk::kHour, 2);
        return found(i, Chunk::kNumMonth, 1);
      case '2':
        if (at(i, "2006")) return found(i, Chunk::kLongYear, 4);
        return found(i, Chunk::kDay, 1);
      case '_':
        if (at(i, "_2")) {
          // "_2006" is a literal underscore followed by the year.
          if (at(i + 1, "2006"))
            return Found{layout.substr(0, i + 1), Chunk::kLongYear, layout.substr(i + 5)};
          return found(i, Chunk::kUnderDay, 2);
        }
        if (at(i, "__2")) return found(i, Chunk::kUnderYearDay, 3);
        break;
      case '3': return found(i, Chunk::kHour12, 1);
      case '4': return found(i, Chunk::kMinute, 1);
      case '5': return found(i, Chunk::kSecond, 1);
      case 'P':
        if (at(i, "PM")) return found(i, Chunk::kPM, 2);
        break;
      case 'p':
        if (at(i, "pm")) return found(i, Chunk::kpm, 2);
        break;
      case '-':
        // "-07" begins all of these and "-0700" begins "-070000", so the long forms must come
        // first.
        if (at(i, "-070000")) return found(i, Chunk::kNumSecondsTZ, 7);
        if (at(i, "-07:00:00")) return found(i, Chunk::kNumColonSecondsTZ, 9);
        if (at(i, "-0700")) return found(i, Chunk::kNumTZ, 5);
        if (at(i, "-07:00")) return found(i, Chunk::kNumColonTZ, 6);
        if (at(i, "-07")) return found(i, Chunk::kNumShortTZ, 3);
        break;
      case 'Z':
        if (at(i, "Z070000")) return found(i, Chunk::kISO8601SecondsTZ, 7);
        if (at(i, "Z07:00:00")) return found(i, Chunk::kISO8601ColonSecondsTZ, 9);
        if (at(i, "Z0700")) return found(i, Chunk::kISO8601TZ, 5);
        if (at(i, "Z07:00")) return found(i, Chunk::kISO8601ColonTZ, 6);
        if (at(i, "Z07")) return found(i, Chunk::kISO8601ShortTZ, 3);
        break;
      case '.':
      case ',':
        // ".000" is a fraction of three digits. In "2006.01.02" the run of zeros after the dot is
        // followed by 1, so the dot stays literal and "01" is found as the month.
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          const char ch = layout[i + 1];
          size_t j = i + 1;
          while (j < layout.size() && layout[j] == ch) ++j;
          // Only a run of one repeated digit that ends here is a fraction.
          if (!IsDigitAt(layout, j)) {
            Found f = found(i, ch == '0' ? Chunk::kFracSecond0 : Chunk::kFracSecond9, j - i);
            f.digits = static_cast<int>(j - (i + 1));
            f.separator = layout[i];
            return f;
          }
        }
        break;
      default: break;
    }
  }
  // Nothing found: the whole rest is literal text, which the caller copies before it stops.
  return Found{layout, Chunk::kNone, {}};
}

// Writes an offset in the form that c asks for. 19800 seconds are 330 minutes, so 5 hours and 30
// minutes: "+05:30" with a colon, "+0530" without, "+05" in the short forms.
void AppendZone(std::string& out, Chunk c, long offset) {
  const bool iso = c == Chunk::kISO8601TZ || c == Chunk::kISO8601SecondsTZ || c == Chunk::kISO8601ShortTZ ||
                   c == Chunk::kISO8601ColonTZ || c == Chunk::kISO8601ColonSecondsTZ;
  if (iso && offset == 0) {
    out.push_back('Z');
    return;
  }
  long zone = offset / 60;
  long abs_offset = offset;
  if (zone < 0) {
    out.push_back('-');
    zone = -zone;
    abs_offset = -abs_offset;
  } else {
    out.push_back('+');
  }
  AppendInt(out, zone / 60, 2);
  const bool colon = c == Chunk::kISO8601ColonTZ || c == Chunk::kNumColonTZ ||
                     c == Chunk::kISO8601ColonSecondsTZ || c == Chunk::kNumColonSecondsTZ;
  if (colon) out.push_back(':');
  if (c != Chunk::kNumShortTZ && c != Chunk::kISO8601ShortTZ) AppendInt(out, zone % 60, 2);
  if (c == Chunk::kISO8601SecondsTZ || c == Chunk::kNumSecondsTZ || c == Chunk::kNumColonSecondsTZ ||
      c == Chunk::kISO8601ColonSecondsTZ) {
    if (c == Chunk::kNumColonSecondsTZ || c == Chunk::kISO8601ColonSecondsTZ) out.push_back(':');
    AppendInt(out, abs_offset % 60, 2);
  }
}

// Writes the leading digits of the nanoseconds, cut off and not rounded: 518600000 gives ".518"
// for three digits. With trim, trailing zeros go too, so nine digits give ".5186".
void AppendFraction(std::string& out, int32_t nsec, int digits, char separator, bool trim) {
  if (trim && (digits == 0 || nsec == 0)) return;
  char buf[9];
  auto v = static_cast<uint32_t>(nsec);
  // Fills all nine places so that leading zeros survive: 5000000 becomes "005000000".
  for (int i = 8; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  size_t n = static_cast<size_t>(std::min(digits, 9));
  if (trim) {
    while (n > 0 && buf[n - 1] == '0') --n;
    // Reached when the requested digits are all zero, as with 5 ns and three digits; the separator
    // is then dropped as well.
    if (n == 0) return;
  }
  out.push_back(separator);
  out.append(buf, n);
}

}  // namespace

// Reads both clocks one right after the other, so that the two readings describe nearly the same
// moment.
Time Time::Now() {
  timespec wall{};
  timespec mono{};
  clock_gettime(CLOCK_REALTIME, &wall);
  clock_gettime(CLOCK_MONOTONIC, &mono);
  Time t;
  t.sec_ = wall.tv_sec;
  t.nsec_ = static_cast<int32_t>(wall.tv_nsec);
  t.local_ = true;
  t.has_mono_ = true;
  t.mono_ = int64_t{mono.tv_sec} * 1'000'000'000 + mono.tv_nsec - kProcessStart;
  return t;
}

// nsec is stored as given; callers keep it within 0 to 999999999, the nine digits that
// AppendFraction can write.
Time Time::FromUnix(int64_t sec, int32_t nsec, bool local) {
  Time t;
  t.sec_ = sec;
  t.nsec_ = nsec;
  t.local_ = local;
  return t;
}

// Each round consumes at least one character of the layout or stops at kNone, so the loop ends.
void Time::AppendFormat(std::string& out, std::string_view layout) const {
  const Civil c = ToCivil(sec_, local_);
  while (!layout.empty()) {
    const Found f = NextChunk(layout);
    out.append(f.prefix);
    if (f.chunk == Chunk::kNone) break;
    layout = f.suffix;
    switch (f.chunk) {
      case Chunk::kNone: break;
      // The remainder of a negative year is negative; adding 100 brings it into 0 to 99, so year
      // -1 prints 99.
      case Chunk::kYear: AppendInt(out, ((c.year % 100) + 100) % 100, 2); break;
      case Chunk::kLongYear: AppendInt(out, c.year, 4); break;
      case Chunk::kMonth: out.append(kMonths[static_cast<size_t>(c.month - 1)].substr(0, 3)); break;
      case Chunk::kLongMonth: out.append(kMonths[static_cast<size_t>(c.month - 1)]); break;
      case Chunk::kNumMonth: AppendInt(out, c.month, 0); break;
      case Chunk::kZeroMonth: AppendInt(out, c.month, 2); break;
      case Chunk::kWeekDay: out.append(kDays[static_cast<size_t>(c.wday)].substr(0, 3)); break;
      case Chunk::kLongWeekDay: out.append(kDays[static_cast<size_t>(c.wday)]); break;
      case Chunk::kDay: AppendInt(out, c.day, 0); break;
      case Chunk::kUnderDay:
        if (c.day < 10) out.push_back(' ');
        AppendInt(out, c.day, 0);
        break;
      case Chunk::kZeroDay: AppendInt(out, c.day, 2); break;
      // Pads to three columns: day 7 gets two spaces, day 45 gets one.
      case Chunk::kUnderYearDay:
        if (c.yday < 100) out.push_back(' ');
        if (c.yday < 10) out.push_back(' ');
        AppendInt(out, c.yday, 0);
        break;
      case Chunk::kZeroYearDay: AppendInt(out, c.yday, 3); break;
      case Chunk::kHour: AppendInt(out, c.hour, 2); break;
      case Chunk::kHour12:
      case Chunk::kZeroHour12: {
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        int hr = c.hour % 12;
        if (hr == 0) hr = 12;
        AppendInt(out, hr, f.chunk == Chunk::kHour12 ? 0 : 2);
        break;
      }
      case Chunk::kMinute: AppendInt(out, c.min, 0); break;
      case Chunk::kZeroMinute: AppendInt(out, c.min, 2); break;
      case Chunk::kSecond: AppendInt(out, c.sec, 0); break;
      case Chunk::kZeroSecond: AppendInt(out, c.sec, 2); break;
      case Chunk::kPM: out.append(c.hour >= 12 ? "PM" : "AM"); break;
      case Chunk::kpm: out.append(c.hour >= 12 ? "pm" : "am"); break;
      case Chunk::kTZ:
        if (!c.zone.empty()) {
          out.append(c.zone);
        } else {
          AppendZone(out, Chunk::kNumTZ, c.offset);
        }
        break;
      case Chunk::kFracSecond0: AppendFraction(out, nsec_, f.digits, f.separator, false); break;
      case Chunk::kFracSecond9: AppendFraction(out, nsec_, f.digits, f.separator, true); break;
      // The elements left over are the numeric zone offsets, so a new Chunk of another kind needs
      // its own case above.
      default: AppendZone(out, f.chunk, c.offset); break;
    }
  }
}

std::string Time::Format(std::string_view layout) const {
  std::string out;
  AppendFormat(out, layout);
  return out;
}

// Writes the wall time and, if there is a monotonic reading, " m=" with signed seconds and nine
// decimals. 42001093011 ns splits into 42 and 1093011, giving "m=+42.001093011".
void Time::AppendString(std::string& out) const {
  AppendFormat(out, "2006-01-02 15:04:05.999999999 -0700 MST");
  if (!has_mono_) return;
  uint64_t m2 = static_cast<uint64_t>(mono_);
  char sign = '+';
  if (mono_ < 0) {
    sign = '-';
    m2 = 0 - m2;
  }
  uint64_t m1 = m2 / 1'000'000'000;
  m2 %= 1'000'000'000;
  // m0 holds billions of seconds and is mostly 0. When it is not, m1 continues the same number and
  // needs its leading zeros, hence the width of 9.
  const uint64_t m0 = m1 / 1'000'000'000;
  m1 %= 1'000'000'000;
  out.append(" m=");
  out.push_back(sign);
  int width = 0;
  if (m0 != 0) {
    AppendInt(out, static_cast<int64_t>(m0), 0);
    width = 9;
  }
  AppendInt(out, static_cast<int64_t>(m1), width);
  out.push_back('.');
  AppendInt(out, static_cast<int64_t>(m2), 9);
}

std::string Time::String() const {
  std::string out;
  AppendString(out);
  return out;
}

namespace {

using SystemTime = std::chrono::system_clock::time_point;

// The whole seconds that a system_clock time point can hold either way.
constexpr int64_t kSystemTimeLimitSeconds =
    std::chrono::duration_cast<std::chrono::seconds>(SystemTime::max().time_since_epoch()).count() - 1;

}  // namespace

// Compares in whole seconds before converting, since the conversion to the clock's finer unit is
// what could overflow.
SystemTime SystemTimeFromUnix(int64_t unix_seconds) {
  if (unix_seconds > kSystemTimeLimitSeconds) return SystemTime::max();
  if (unix_seconds < -kSystemTimeLimitSeconds) return SystemTime::min();
  return SystemTime(std::chrono::seconds(unix_seconds));
}

// Moves t without forming a sum that could overflow.
SystemTime AddSeconds(SystemTime t, int64_t seconds) {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // The limit is moved by seconds instead of adding seconds to now, which could overflow for huge
  // arguments. now has lost its fraction of a second; the one second held back in the limit leaves
  // room for it.
  if (seconds > 0 && now > kSystemTimeLimitSeconds - seconds) return SystemTime::max();
  if (seconds < 0 && now < -kSystemTimeLimitSeconds - seconds) return SystemTime::min();
  return t + std::chrono::seconds(seconds);
}

}  // namespace platform
