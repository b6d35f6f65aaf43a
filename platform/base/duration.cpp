/*
 * Converts between nanosecond counts and texts such as "1m30s". ParseDuration eats the text from
 * the left, one number and unit at a time, and adds them up as an unsigned magnitude; the sign is
 * applied at the end. FormatDuration fills a buffer from its end towards its front, smallest unit
 * first, with w marking the first character written.
 */
#include "platform/base/duration.h"

#include <array>
#include <limits>

#include "platform/base/quote.h"

namespace platform {

namespace {

// 2^63, the magnitude of INT64_MIN and one more than INT64_MAX. The steps of the parser let it
// through, and the end of ParseDuration, where the sign counts, refuses it for positive durations.
constexpr uint64_t kLimit = uint64_t{1} << 63;

struct Unit {
  std::string_view name;
  uint64_t nanos;
};

constexpr std::array<Unit, 8> kUnits = {{
    {"ns", 1},
    {"us", 1'000},
    {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},  // Greek small letter mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Error Invalid(std::string_view orig) { return Error("time: invalid duration " + Quote(orig)); }

// Consumes leading digits into v; false on overflow.
bool LeadingInt(std::string_view& s, uint64_t& v) {
  v = 0;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Tested before multiplying: v is then at most 922337203685477580, and ten times that plus 9
    // still fits in uint64_t.
    if (v > kLimit / 10) return false;
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    if (v > kLimit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes the digits of a fraction; keeps as many as fit, as Go does.
void LeadingFraction(std::string_view& s, uint64_t& f, double& scale) {
  f = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Digits that no longer fit are dropped but still consumed, so that the unit comes next in s.
    if (overflow) continue;
    if (f > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    const uint64_t y = f * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    f = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

}  // namespace

Result<Duration> ParseDuration(std::string_view s) {
  const std::string_view orig = s;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is gone, so "+0" and "-0" pass too.
  if (s == "0") return Duration(0);
  if (s.empty()) return Fail(Invalid(orig));

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return Fail(Invalid(orig));
    const size_t before_int = s.size();
    uint64_t v = 0;
    if (!LeadingInt(s, v)) return Fail(Invalid(orig));
    const bool pre = before_int != s.size();

    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const size_t before_frac = s.size();
      LeadingFraction(s, f, scale);
      post = before_frac != s.size();
    }
    if (!pre && !post) return Fail(Invalid(orig));

    // A unit runs up to the next digit or point, so "1h 30m" gives the unit "h " with its space,
    // which is unknown.
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !IsDigit(s[i])) ++i;
    if (i == 0) return Fail(Error("time: missing unit in duration " + Quote(orig)));
    const std::string_view unit_name = s.substr(0, i);
    s.remove_prefix(i);

    uint64_t unit = 0;
    for (const Unit& u : kUnits) {
      if (u.name == unit_name) unit = u.nanos;
    }
    if (unit == 0) {
      return Fail(Error("time: unknown unit " + Quote(unit_name) + " in duration " + Quote(orig)));
    }
    if (v > kLimit / unit) return Fail(Invalid(orig));
    v *= unit;
    if (f > 0) {
      // For "2.5s" f is 5 and scale is 10, so 5 * (1e9 / 10) adds 500000000. The cast drops what
      // is below a nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return Fail(Invalid(orig));
    }
    total += v;
    if (total > kLimit) return Fail(Invalid(orig));
  }
  // The subtraction is unsigned, so a total of 2^63 becomes INT64_MIN without signed overflow.
  if (neg) return Duration(static_cast<int64_t>(0 - total));
  if (total > kLimit - 1) return Fail(Invalid(orig));
  return Duration(static_cast<int64_t>(total));
}

namespace {

// Writes the fraction of v (prec digits) right to left, without trailing
// zeros, and returns v without them.
uint64_t PutFraction(char* buf, size_t& w, uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    // Zeros are skipped until the first other digit: 1500 with prec 3 skips two, writes "5" and
    // then ".", and returns 1.
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return v;
}

void PutInt(char* buf, size_t& w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

std::string FormatDuration(Duration d) {
  // The longest text, that of INT64_MIN, takes 25 bytes.
  char buf[32];
  size_t w = sizeof buf;
  const int64_t n = d.count();
  const bool neg = n < 0;
  // Negated as unsigned, because the magnitude of INT64_MIN does not fit in int64_t.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);

  if (u < 1'000'000'000) {
    if (u == 0) return "0s";
    int prec;
    buf[--w] = 's';
    if (u < 1'000) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1'000'000) {
      prec = 3;
      // The buffer is filled backwards, so the second byte of the character goes in first.
      buf[--w] = '\xb5';  // "µ" in UTF-8 is C2 B5
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = PutFraction(buf, w, u, prec);
    PutInt(buf, w, u);
  } else {
    buf[--w] = 's';
    u = PutFraction(buf, w, u, 9);
    // u now holds whole seconds. 3723 writes 3, the 62 minutes left write 2, and then 1 hour
    // follows. Once a larger unit is needed the smaller ones are written even when zero, hence
    // "1h0m0s".
    PutInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      PutInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        PutInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace platform
