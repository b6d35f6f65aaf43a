/*
 * Turns text into signed 64-bit integers and booleans, reporting bad input in the result rather
 * than by exception. ParseInt strips the sign and hands the rest to ParseUint, which settles the
 * base and accumulates an unsigned magnitude; ParseInt then fits that to the signed range.
 * UnderscoresOk runs last, only on text that held an underscore and whose digits were all valid.
 * Nothing is kept between calls.
 */
#include "platform/flags/strconv.h"

#include <limits>

namespace platform::flags {

namespace {

// Sets bit 0x20. Only letters can land in 'a' to 'z' this way, so comparing the result with a
// letter is exact; '_' becomes 0x7f.
char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }

// Underscores may only separate digits, or follow a base prefix; s is the
// whole text the caller gave, sign included.
bool UnderscoresOk(std::string_view s) {
  enum { kStart, kDigit, kUnderscore, kOther } saw = kStart;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  bool hex = false;
  size_t i = 0;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = kDigit;  // the prefix counts as a digit here
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (IsDecimal(c) || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = kDigit;
    } else if (c == '_') {
      if (saw != kDigit) return false;
      saw = kUnderscore;
    } else {
      if (saw == kUnderscore) return false;
      saw = kOther;
    }
  }
  return saw != kUnderscore;
}

struct ParsedUint {
  uint64_t value = 0;
  NumStatus status = NumStatus::kOk;
};

// Go's strconv.ParseUint(s, base, 64), digits only (no sign).
ParsedUint ParseUint(std::string_view s, int base) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (s.empty() || base == 1 || base < 0 || base > 36) return {0, NumStatus::kSyntax};
  const std::string_view whole = s;
  const bool base_from_prefix = base == 0;
  if (base_from_prefix) {
    base = 10;
    if (s[0] == '0') {
      // A base prefix needs a third character, so "0x" alone is read as octal and fails on 'x',
      // digit 33.
      const char second = s.size() >= 3 ? Lower(s[1]) : '\0';
      if (second == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (second == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (second == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
    }
  }

  const uint64_t radix = static_cast<uint64_t>(base);
  // For radix 10 this is 1844674407370955162; a smaller n can be multiplied without wrapping.
  const uint64_t cutoff = kMax / radix + 1;  // the smallest n with n * radix > kMax
  bool underscores = false;
  uint64_t n = 0;
  for (const char c : s) {
    uint64_t digit;
    if (c == '_' && base_from_prefix) {
      underscores = true;
      continue;
    } else if (IsDecimal(c)) {
      digit = static_cast<uint64_t>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      digit = static_cast<uint64_t>(Lower(c) - 'a') + 10;
    } else {
      return {0, NumStatus::kSyntax};
    }
    if (digit >= radix) return {0, NumStatus::kSyntax};
    // Overflow is reported as soon as it happens, even if a bad character
    // follows, as Go does.
    if (n >= cutoff) return {kMax, NumStatus::kRange};
    n *= radix;
    const uint64_t next = n + digit;
    // The product fits but the sum may wrap: 18446744073709551616 ends as 18446744073709551610 +
    // 6, which gives 0.
    if (next < n) return {kMax, NumStatus::kRange};
    n = next;
  }
  // Takes whole because s has lost its prefix: "0x_ff" is valid, but the remaining "_ff" would be
  // refused.
  if (underscores && !UnderscoresOk(whole)) return {0, NumStatus::kSyntax};
  return {n, NumStatus::kOk};
}

}  // namespace

ParsedInt ParseInt(std::string_view s, int base) {
  constexpr uint64_t kCutoff = uint64_t{1} << 63;
  if (s.empty()) return {0, NumStatus::kSyntax};
  bool negative = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  const ParsedUint u = ParseUint(s, base);
  // kRange needs no test here: it comes with the unsigned maximum, which exceeds kCutoff and is
  // clamped below for either sign.
  if (u.status == NumStatus::kSyntax) return {0, NumStatus::kSyntax};
  if (!negative && u.value >= kCutoff) return {std::numeric_limits<int64_t>::max(), NumStatus::kRange};
  if (negative && u.value > kCutoff) return {std::numeric_limits<int64_t>::min(), NumStatus::kRange};
  // Subtracting as unsigned lets 2^63 through: it wraps to itself and casts to the int64_t
  // minimum, where negating a signed value would overflow.
  if (negative) return {static_cast<int64_t>(0 - u.value), NumStatus::kOk};
  return {static_cast<int64_t>(u.value), NumStatus::kOk};
}

std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return std::nullopt;
}

}  // namespace platform::flags
