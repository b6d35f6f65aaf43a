/*
 * Parses integers, booleans and floats, and appends floats to text in several formats. ParseInt
 * takes off the sign and leaves the digits to ParseUint; ParseFloat lets ReadFloat judge the
 * syntax before the standard library computes the value. AppendFloat splits a number into sign,
 * exponent and mantissa: 'b', 'x' and 'X' print those directly, 'f' with a given precision goes
 * straight to std::to_chars, and the other formats pass through Digits, a decimal form that
 * FormatDigits lays out.
 */
#include "platform/base/strconv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace platform::strconv {

namespace {

// Sets the bit that tells ASCII cases apart. Other characters may change too, but none of them
// turns into a letter, so comparing the result with letters is sound.
char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }

// Underscores may only separate digits, or follow a base prefix; s is the
// whole text the caller gave, sign included.
bool UnderscoresOk(std::string_view s) {
  // saw is the kind of the last character. "1__0" fails at its second underscore and "1_.5" at the
  // dot, while "0x_1" passes.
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

// Go's readFloat: checks the syntax of a float literal and returns the
// number of bytes it spans (0 when it is not one).
size_t ReadFloat(std::string_view s, bool& hex) {
  size_t i = 0;
  bool underscores = false;
  hex = false;
  if (s.empty()) return 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  // A character must follow the prefix. For "0x" alone the scan reads the 0, stops at x and
  // returns 1, which ParseFloat refuses as shorter than the text.
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    i += 2;
    hex = true;
  }
  bool sawdot = false, sawdigits = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c == '.') {
      if (sawdot) break;
      sawdot = true;
      continue;
    }
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      sawdigits = true;
      continue;
    }
    break;
  }
  if (!sawdigits) return 0;
  // 'e' is a digit in hexadecimal, so 'p' marks the exponent there. It is also required: "0x1p4"
  // is a literal, "0x1" is not.
  const char exp_char = hex ? 'p' : 'e';
  if (i < s.size() && Lower(s[i]) == exp_char) {
    ++i;
    if (i >= s.size()) return 0;
    if (s[i] == '+' || s[i] == '-') ++i;
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return 0;
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return 0;
  }
  if (underscores && !UnderscoresOk(s.substr(0, i))) return 0;
  return i;
}

}  // namespace

ParsedUint ParseUint(std::string_view s, int base) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (s.empty() || base == 1 || base < 0 || base > 36) return {0, NumStatus::kSyntax};
  const std::string_view whole = s;
  const bool base_from_prefix = base == 0;
  if (base_from_prefix) {
    base = 10;
    if (s[0] == '0') {
      // With fewer than three characters no prefix is recognised: "0x" is taken as octal and fails
      // at x. A lone "0" leaves no digits to read and gives 0.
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
  // For base 10 this is 1844674407370955162. One less can still be multiplied, giving
  // 18446744073709551610, and then takes a digit up to 5; a 6 wraps round, which the next < n test
  // catches.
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
    if (next < n) return {kMax, NumStatus::kRange};
    n = next;
  }
  // The check needs the prefix, since an underscore may follow it, hence the whole text. It runs
  // last, so a number that overflows reports kRange even when its underscores are misplaced.
  if (underscores && !UnderscoresOk(whole)) return {0, NumStatus::kSyntax};
  return {n, NumStatus::kOk};
}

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
  // A kRange result needs no test of its own: its value is the largest uint64_t, which is past
  // both limits below.
  if (u.status == NumStatus::kSyntax) return {0, NumStatus::kSyntax};
  if (!negative && u.value >= kCutoff) return {std::numeric_limits<int64_t>::max(), NumStatus::kRange};
  if (negative && u.value > kCutoff) return {std::numeric_limits<int64_t>::min(), NumStatus::kRange};
  // Negating as unsigned also covers 2^63, which has no positive int64_t: "-9223372036854775808"
  // stays 2^63 and converts to the minimum.
  if (negative) return {static_cast<int64_t>(0 - u.value), NumStatus::kOk};
  return {static_cast<int64_t>(u.value), NumStatus::kOk};
}

std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return std::nullopt;
}

// Names such as "inf" and "nan" are syntax errors, as ReadFloat finds no digits in them. On
// overflow the value is 0, not the nearest limit as in the integer parsers.
ParsedFloat ParseFloat(std::string_view s) {
  bool hex = false;
  size_t n = ReadFloat(s, hex);
  if (n == 0 || n != s.size()) return {0, NumStatus::kSyntax};
  bool neg = false;
  // std::from_chars accepts neither a leading '+' nor, in hex format, a "0x" prefix, so both come
  // off here and the sign is put back at the end.
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (hex) s.remove_prefix(2);
  std::string clean;
  clean.reserve(s.size());
  for (char c : s) {
    if (c != '_') clean.push_back(c);
  }
  double v = 0;
  auto fmt = hex ? std::chars_format::hex : std::chars_format::general;
  auto [ptr, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), v, fmt);
  if (ec == std::errc::result_out_of_range) {
    // Overflow is an error; underflow gives zero, as in Go.
    std::string c = hex ? "0x" + clean : clean;
    // from_chars reports too large and too small alike and leaves v unset. strtod tells them
    // apart: "1e999" gives infinity, "1e-999" gives 0.
    double approx = std::strtod(c.c_str(), nullptr);
    if (std::isinf(approx)) return {0, NumStatus::kRange};
    v = approx;
  } else if (ec != std::errc() || ptr != clean.data() + clean.size()) {
    return {0, NumStatus::kSyntax};
  }
  return {neg ? -v : v, NumStatus::kOk};
}

// ---------------------------------------------------------------- floats

namespace {

// Decimal digits d[0..nd) with the decimal point before digit dp, trailing
// zeros removed; zero has nd == 0 and dp == 0.
struct Digits {
  std::string d;
  int dp = 0;
  int nd() const { return static_cast<int>(d.size()); }
};

// Reads the output of std::to_chars: "1.2500e+01" becomes the digits "125" with dp 2, which is
// 12.5.
void FromScientific(const char* first, const char* last, Digits& out) {
  out.d.clear();
  const char* p = first;
  if (p < last && *p == '-') ++p;
  int exp = 0;
  for (; p < last && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') out.d.push_back(*p);
  }
  if (p < last) {
    ++p;
    bool neg = *p == '-';
    ++p;
    for (; p < last; ++p) exp = exp * 10 + (*p - '0');
    if (neg) exp = -exp;
  }
  while (!out.d.empty() && out.d.back() == '0') out.d.pop_back();
  size_t lead = 0;
  while (lead < out.d.size() && out.d[lead] == '0') ++lead;
  // Zero has lost its digits by now and needs dp 0, where the line below would give 1.
  if (lead == out.d.size()) {
    out.d.clear();
    out.dp = 0;
    return;
  }
  out.dp = exp + 1;
}

void ShortestDigits(double f, int bit_size, Digits& out) {
  char buf[64];
  std::to_chars_result r{};
  // The width decides how many digits are needed: 0.1f is "1" as a float, but 0.10000000149011612
  // when taken as a double.
  if (bit_size == 32) {
    r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(f), std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  }
  FromScientific(buf, r.ptr, out);
}

void FixedDigits(double f, int digits, Digits& out) {
  std::string buf(static_cast<size_t>(digits) + 32, '\0');
  // Scientific precision counts the digits after the point, one fewer than digits, so digits must
  // be at least 1.
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), f, std::chars_format::scientific, digits - 1);
  FromScientific(buf.data(), r.ptr, out);
}

void FmtE(std::string& dst, bool neg, const Digits& d, int prec, char fmt) {
  if (neg) dst.push_back('-');
  dst.push_back(d.nd() != 0 ? d.d[0] : '0');
  if (prec > 0) {
    dst.push_back('.');
    int i = 1;
    int m = std::min(d.nd(), prec + 1);
    if (i < m) {
      dst.append(d.d, static_cast<size_t>(i), static_cast<size_t>(m - i));
      i = m;
    }
    // Digits drops trailing zeros, so they are filled in again: "125" with prec 4 prints 1.2500.
    for (; i <= prec; ++i) dst.push_back('0');
  }
  dst.push_back(fmt);
  int exp = d.dp - 1;
  if (d.nd() == 0) exp = 0;
  if (exp < 0) {
    dst.push_back('-');
    exp = -exp;
  } else {
    dst.push_back('+');
  }
  // The exponent has at least two digits: 5 prints as 05, 100 as 100.
  if (exp < 10) {
    dst.push_back('0');
    dst.push_back(static_cast<char>('0' + exp));
  } else if (exp < 100) {
    dst.push_back(static_cast<char>('0' + exp / 10));
    dst.push_back(static_cast<char>('0' + exp % 10));
  } else {
    dst.push_back(static_cast<char>('0' + exp / 100));
    dst.push_back(static_cast<char>('0' + (exp / 10) % 10));
    dst.push_back(static_cast<char>('0' + exp % 10));
  }
}

void FmtF(std::string& dst, bool neg, const Digits& d, int prec) {
  if (neg) dst.push_back('-');
  if (d.dp > 0) {
    int m = std::min(d.nd(), d.dp);
    dst.append(d.d, 0, static_cast<size_t>(m));
    for (; m < d.dp; ++m) dst.push_back('0');
  } else {
    dst.push_back('0');
  }
  if (prec > 0) {
    dst.push_back('.');
    for (int i = 0; i < prec; ++i) {
      // j is negative for zeros between the point and the first digit. 0.05 is "5" with dp -1, so
      // j runs -1, 0 and prints "05".
      int j = d.dp + i;
      dst.push_back(j >= 0 && j < d.nd() ? d.d[static_cast<size_t>(j)] : '0');
    }
  }
}

void FormatDigits(std::string& dst, bool shortest, bool neg, const Digits& digs, int prec, char fmt) {
  switch (fmt) {
    case 'e':
    case 'E': FmtE(dst, neg, digs, prec, fmt); return;
    case 'f': FmtF(dst, neg, digs, prec); return;
    case 'g':
    case 'G': {
      int eprec = prec;
      // Precision beyond the digits at hand must not delay the switch to an exponent. For 12.5
      // with prec 10, eprec becomes 3; exp is 1, so FmtF is chosen with 3 - 2 = 1 decimal and
      // prints 12.5.
      if (eprec > digs.nd() && digs.nd() >= digs.dp) eprec = digs.nd();
      // The shortest form switches at a fixed 6: 100000 has exp 5 and prints in full, 1000000 has
      // exp 6 and prints as 1e+06.
      if (shortest) eprec = 6;
      int exp = digs.dp - 1;
      if (exp < -4 || exp >= eprec) {
        if (prec > digs.nd()) prec = digs.nd();
        FmtE(dst, neg, digs, prec - 1, static_cast<char>(fmt + 'e' - 'g'));
        return;
      }
      if (prec > digs.dp) prec = digs.nd();
      FmtF(dst, neg, digs, std::max(prec - digs.dp, 0));
      return;
    }
    default: dst.push_back('%'); dst.push_back(fmt);
  }
}

// Prints the integer mantissa and its power of two: 1.0 as a double is 4503599627370496p-52. A
// negative exponent gets its sign from std::to_string.
void FmtB(std::string& dst, bool neg, uint64_t mant, int exp, int mantbits) {
  if (neg) dst.push_back('-');
  dst += std::to_string(mant);
  dst.push_back('p');
  exp -= mantbits;
  if (exp >= 0) dst.push_back('+');
  dst += std::to_string(exp);
}

void FmtX(std::string& dst, int prec, char fmt, bool neg, uint64_t mant, int exp, int mantbits) {
  if (mant == 0) exp = 0;
  // Puts the leading bit at bit 60, with the fraction's hex digits below it. Subnormal numbers
  // have no bit there yet, and the loop moves them up while lowering exp.
  mant <<= 60 - mantbits;
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  if (prec >= 0 && prec < 15) {
    unsigned shift = static_cast<unsigned>(prec * 4);
    uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    // extra holds the dropped bits, with one half at 2^59. Adding the lowest kept bit sends ties
    // to even: 1.5 with prec 0 is a tie on an odd 1 and becomes 2, which the lines below turn into
    // 1 with exp one higher.
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) ++mant;
    mant <<= 60 - shift;
    if ((mant & (uint64_t{1} << 61)) != 0) {
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = fmt == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  if (neg) dst.push_back('-');
  dst.push_back('0');
  dst.push_back(fmt);
  dst.push_back(static_cast<char>('0' + ((mant >> 60) & 1)));
  // The leading 1 leaves at the top, and the first fraction digit moves to bits 60 to 63, where
  // the loops read it.
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    dst.push_back('.');
    while (mant != 0) {
      dst.push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  } else if (prec > 0) {
    dst.push_back('.');
    for (int i = 0; i < prec; ++i) {
      dst.push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  }
  dst.push_back(fmt == 'X' ? 'P' : 'p');
  if (exp < 0) {
    dst.push_back('-');
    exp = -exp;
  } else {
    dst.push_back('+');
  }
  if (exp < 100) {
    dst.push_back(static_cast<char>('0' + exp / 10));
    dst.push_back(static_cast<char>('0' + exp % 10));
  } else if (exp < 1000) {
    dst.push_back(static_cast<char>('0' + exp / 100));
    dst.push_back(static_cast<char>('0' + (exp / 10) % 10));
    dst.push_back(static_cast<char>('0' + exp % 10));
  } else {
    dst.push_back(static_cast<char>('0' + exp / 1000));
    dst.push_back(static_cast<char>('0' + (exp / 100) % 10));
    dst.push_back(static_cast<char>('0' + (exp / 10) % 10));
    dst.push_back(static_cast<char>('0' + exp % 10));
  }
}

}  // namespace

void AppendFloat(std::string& out, double f, char fmt, int prec, int bit_size) {
  uint64_t bits;
  int mantbits, expbits, bias;
  if (bit_size == 32) {
    float g = static_cast<float>(f);
    uint32_t b32;
    std::memcpy(&b32, &g, sizeof b32);
    bits = b32;
    mantbits = 23;
    expbits = 8;
    bias = -127;
  } else {
    std::memcpy(&bits, &f, sizeof bits);
    mantbits = 52;
    expbits = 11;
    bias = -1023;
  }
  // The sign comes from the bit, not from a comparison, so negative zero keeps its '-'.
  bool neg = (bits >> (expbits + mantbits)) != 0;
  int exp = static_cast<int>(bits >> mantbits) & ((1 << expbits) - 1);
  uint64_t mant = bits & ((uint64_t{1} << mantbits) - 1);
  if (exp == (1 << expbits) - 1) {
    out += mant != 0 ? "NaN" : neg ? "-Inf" : "+Inf";
    return;
  }
  // A zero exponent field marks zero and subnormal numbers: they share the exponent of field 1 but
  // lack the implied leading bit that other numbers get below.
  if (exp == 0) {
    ++exp;
  } else {
    mant |= uint64_t{1} << mantbits;
  }
  exp += bias;
  if (fmt == 'b') {
    FmtB(out, neg, mant, exp, mantbits);
    return;
  }
  if (fmt == 'x' || fmt == 'X') {
    FmtX(out, prec, fmt, neg, mant, exp, mantbits);
    return;
  }
  double v = bit_size == 32 ? static_cast<double>(static_cast<float>(f)) : f;
  if (fmt == 'f' && prec >= 0) {
    // The largest double has 309 digits before the point, so 400 extra bytes leave room for them
    // and the point.
    std::string buf(static_cast<size_t>(prec) + 400, '\0');
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(v), std::chars_format::fixed, prec);
    if (neg) out.push_back('-');
    out.append(buf.data(), r.ptr);
    return;
  }
  Digits digs;
  bool shortest = prec < 0;
  if (shortest) {
    ShortestDigits(std::fabs(v), bit_size, digs);
    // prec now becomes what each layout needs to show all digits. For 12.5, digits "125" and dp 2,
    // that is 2 for 'e' (1.25e+01), 1 for 'f' (12.5) and 3 for 'g'.
    switch (fmt) {
      case 'e':
      case 'E': prec = std::max(digs.nd() - 1, 0); break;
      case 'f': prec = std::max(digs.nd() - digs.dp, 0); break;
      case 'g':
      case 'G': prec = digs.nd(); break;
      default: break;
    }
  } else {
    // 'e' counts digits after the point and so needs one more in all; 'g' counts significant
    // digits, with 0 taken as 1. 'f' has already returned above.
    int digits = prec;
    switch (fmt) {
      case 'e':
      case 'E': ++digits; break;
      case 'g':
      case 'G':
        if (prec == 0) prec = 1;
        digits = prec;
        break;
      default: digits = 1;
    }
    FixedDigits(std::fabs(v), digits, digs);
  }
  FormatDigits(out, shortest, neg, digs, prec, fmt);
}

}  // namespace platform::strconv
