/*
 * Reads number, character and string literals into values and writes floats as text. The parsers
 * check a literal's syntax themselves and report bad syntax apart from a value that does not fit;
 * a complex constant is split in two for the float parser. Quoted text is decoded character by
 * character through one helper. Float output starts from the bits: binary and hex forms work on
 * the mantissa, while decimal forms take correctly rounded digits from std::to_chars and arrange
 * them here, save for fixed notation with a given precision. No state is kept between calls.
 */
#include "platform/template/strconv.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/utf8.h"

namespace platform::text_template::internal {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Go's underscoreOK: underscores only between digits (or after a base prefix).
bool UnderscoreOK(std::string_view s) {
  // saw holds the class of the previous character: '^' for the start, '0' for a digit or base
  // prefix, '_' for an underscore, '!' for anything else. An underscore needs '0' before it and a
  // digit after it, so "1_000" and "0x_1F" pass while "_1", "1__0" and "1_.5" fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Letters count from 10 to 35 whatever the base, and other characters give 99, so one comparison
// with the base refuses both.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  char l = Lower(c);
  if (l >= 'a' && l <= 'z') return l - 'a' + 10;
  return 99;
}

// Go's readFloat: checks the syntax of a float literal and returns the
// number of bytes it spans (0 when it is not one).
size_t ReadFloat(std::string_view s, bool& hex) {
  size_t i = 0;
  bool underscores = false;
  hex = false;
  if (s.empty()) return 0;
  if (s[i] == '+' || s[i] == '-') ++i;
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
  const char exp_char = hex ? 'p' : 'e';
  // An exponent letter needs a digit after it, so "1e" and "1e+" give 0. A hex float must have its
  // exponent: "0x1.8" gives 0, "0x1.8p1" gives 7.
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
  if (underscores && !UnderscoreOK(s.substr(0, i))) return 0;
  return i;
}

}  // namespace

// Takes an unsigned literal, so a sign is a syntax error. out stays 0 unless the result is kNone.
NumError ParseUint(std::string_view s, uint64_t& out) {
  out = 0;
  if (s.empty()) return NumError::kSyntax;
  std::string_view s0 = s;
  int base = 10;
  if (s[0] == '0') {
    // The length test asks for something after the prefix. A lone "0" falls to the last branch,
    // where nothing is left to scan and the value is 0; "0x" lands there too and fails on the x.
    // "017" is 15, and "08" is a syntax error.
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  bool underscores = false;
  bool range = false;
  uint64_t n = 0;
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    int d = DigitValue(c);
    if (d >= base) return NumError::kSyntax;
    // The scan goes on after an overflow, so that a bad digit further on still gives kSyntax.
    if (range) continue;
    // Tests n * base + d > UINT64_MAX without computing it. In base 10 with d = 5 the limit is
    // 1844674407370955161, so 18446744073709551615 fits; with d = 6 the limit is one lower and
    // 18446744073709551616 is out of range.
    if (n > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      range = true;
      continue;
    }
    n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (underscores && !UnderscoreOK(s0)) return NumError::kSyntax;
  if (range) return NumError::kRange;
  out = n;
  return NumError::kNone;
}

NumError ParseInt(std::string_view s, int64_t& out) {
  out = 0;
  if (s.empty()) return NumError::kSyntax;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t u = 0;
  NumError e = ParseUint(s, u);
  if (e != NumError::kNone) return e;
  // The negative side reaches one further: a magnitude of 2^63 is accepted after a minus sign and
  // refused without it.
  constexpr uint64_t cutoff = uint64_t{1} << 63;
  if (!neg && u >= cutoff) return NumError::kRange;
  if (neg && u > cutoff) return NumError::kRange;
  // Negating as unsigned avoids overflow: for a magnitude of 2^63, 0 - u is again 2^63, which
  // converts to the smallest int64_t.
  out = neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
  return NumError::kNone;
}

// ReadFloat settles the syntax; from_chars then converts a copy without sign, 0x prefix and
// underscores, as it takes neither a leading plus nor a prefix or separator. "inf" and "nan" have
// no digits and are refused early.
NumError ParseFloat(std::string_view s, double& out) {
  out = 0;
  bool hex = false;
  size_t n = ReadFloat(s, hex);
  if (n == 0 || n != s.size()) return NumError::kSyntax;
  bool neg = false;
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
    // from_chars does not say in which direction the value left the range. strtod does, with
    // infinity for "1e400" and zero for "1e-400", but it needs the 0x back to read hex.
    double approx = std::strtod(c.c_str(), nullptr);
    if (std::isinf(approx)) return NumError::kRange;
    v = approx;
  } else if (ec != std::errc() || ptr != clean.data() + clean.size()) {
    return NumError::kSyntax;
  }
  out = neg ? -v : v;
  return NumError::kNone;
}

// A part that is out of range also gives false, and re may have been written by then. For
// "-1.5e3-0x1p2i" the scan stops at offset 6, the parts are "-1.5e3" and "-0x1p2", and the result
// is -1500 and -4.
bool ParseComplex(std::string_view s, double& re, double& im) {
  // Split where the lexer's second number starts: after the first number.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string_view digits = "0123456789_";
  if (i < s.size() && s[i] == '0') {
    ++i;
    if (i < s.size() && Lower(s[i]) == 'x') {
      digits = "0123456789abcdefABCDEF_";
      ++i;
    } else if (i < s.size() && Lower(s[i]) == 'o') {
      digits = "01234567_";
      ++i;
    } else if (i < s.size() && Lower(s[i]) == 'b') {
      digits = "01_";
      ++i;
    }
  }
  auto run = [&](std::string_view set) {
    while (i < s.size() && set.find(s[i]) != std::string_view::npos) ++i;
  };
  run(digits);
  if (i < s.size() && s[i] == '.') {
    ++i;
    run(digits);
  }
  // The size of the digit set stands for the base: 11 characters is decimal, 23 is hexadecimal, so
  // a change to a set must reach these tests. An exponent's sign is consumed here, or "1e+2+3i"
  // would be split at the first plus.
  if (digits.size() == 11 && i < s.size() && Lower(s[i]) == 'e') {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    run("0123456789_");
  }
  if (digits.size() == 23 && i < s.size() && Lower(s[i]) == 'p') {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    run("0123456789_");
  }
  if (i >= s.size() || (s[i] != '+' && s[i] != '-') || s.back() != 'i') return false;
  return ParseFloat(s.substr(0, i), re) == NumError::kNone &&
         ParseFloat(s.substr(i, s.size() - i - 1), im) == NumError::kNone;
}

// 2^63 is itself a double but too large for int64_t, hence the strict upper bound, while -2^63
// fits. NaN and the infinities fail the comparisons.
bool FloatIsInt64(double f) {
  return f >= -9223372036854775808.0 && f < 9223372036854775808.0 && std::trunc(f) == f;
}

// The lower bound lets fractions above -1 through to trunc, which refuses them: -0.5 truncates to
// zero. Negative zero passes.
bool FloatIsUint64(double f) { return f > -1.0 && f < 18446744073709551616.0 && std::trunc(f) == f; }

// Decodes one character or escape from the front of s and leaves the remainder in tail. multibyte
// tells whether value is a code point to encode as UTF-8 or a single byte. On failure value, tail
// and multibyte are untouched.
bool UnquoteChar(std::string_view s, char quote, char32_t& value, std::string_view& tail, bool* multibyte) {
  bool mb = false;
  if (s.empty()) return false;
  auto c = static_cast<unsigned char>(s[0]);
  if (c == static_cast<unsigned char>(quote) && (quote == '\'' || quote == '"')) return false;
  if (c >= 0x80) {
    utf8::Decoded d = utf8::DecodeRune(s);
    value = d.rune;
    tail = s.substr(static_cast<size_t>(d.size));
    if (multibyte != nullptr) *multibyte = true;
    return true;
  }
  if (c != '\\') {
    value = c;
    tail = s.substr(1);
    if (multibyte != nullptr) *multibyte = false;
    return true;
  }
  if (s.size() <= 1) return false;
  char e = s[1];
  s.remove_prefix(2);
  switch (e) {
    case 'a': value = '\a'; break;
    case 'b': value = '\b'; break;
    case 'f': value = '\f'; break;
    case 'n': value = '\n'; break;
    case 'r': value = '\r'; break;
    case 't': value = '\t'; break;
    case 'v': value = '\v'; break;
    case 'x':
    case 'u':
    case 'U': {
      size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < n) return false;
      char32_t v = 0;
      for (size_t j = 0; j < n; ++j) {
        int d = DigitValue(s[j]);
        if (d >= 16) return false;
        v = (v << 4) | static_cast<char32_t>(d);
      }
      s.remove_prefix(n);
      if (e != 'x') {
        if (!utf8::ValidRune(v)) return false;
        mb = true;
      }
      value = v;
      break;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      // e is the first of exactly three octal digits. These can reach 0777, or 511, so the bound
      // keeps the value in a byte: \377 passes, \400 fails.
      char32_t v = static_cast<char32_t>(e - '0');
      if (s.size() < 2) return false;
      for (size_t j = 0; j < 2; ++j) {
        if (s[j] < '0' || s[j] > '7') return false;
        v = (v << 3) | static_cast<char32_t>(s[j] - '0');
      }
      s.remove_prefix(2);
      if (v > 255) return false;
      value = v;
      break;
    }
    case '\\': value = '\\'; break;
    case '\'':
    case '"':
      if (e != quote) return false;
      value = static_cast<char32_t>(e);
      break;
    default: return false;
  }
  tail = s;
  if (multibyte != nullptr) *multibyte = mb;
  return true;
}

bool Unquote(std::string_view in, std::string& out) {
  out.clear();
  if (in.size() < 2) return false;
  char quote = in[0];
  // An early test for a closing quote. It is exact for backquotes, which know no escapes; in the
  // other kinds the quote found may be an escaped one, so the loop below finds the end itself.
  size_t end = in.substr(1).find(quote);
  if (end == std::string_view::npos) return false;
  end += 2;
  if (quote == '`') {
    if (end != in.size()) return false;
    for (size_t i = 1; i + 1 < end; ++i) {
      if (in[i] != '\r') out.push_back(in[i]);
    }
    return true;
  }
  if (quote != '"' && quote != '\'') return false;
  std::string_view rest = in.substr(1);
  while (!rest.empty() && rest[0] != quote) {
    char32_t r = 0;
    bool mb = false;
    std::string_view tail;
    if (rest[0] == '\n' || !UnquoteChar(rest, quote, r, tail, &mb)) return false;
    rest = tail;
    if (r < 0x80 || !mb) {
      out.push_back(static_cast<char>(r));
    } else {
      utf8::AppendRune(out, r);
    }
    // A second character between single quotes makes the closing test below fail.
    if (quote == '\'') break;
  }
  if (rest.empty() || rest[0] != quote) return false;
  rest.remove_prefix(1);
  return rest.empty();
}

bool CanBackquote(std::string_view s) {
  while (!s.empty()) {
    utf8::Decoded d = utf8::DecodeRune(s);
    s.remove_prefix(static_cast<size_t>(d.size));
    if (d.size > 1) {
      if (d.rune == 0xFEFF) return false;
      continue;
    }
    // A replacement character one byte wide marks malformed input; a properly encoded U+FFFD takes
    // three bytes and was accepted above.
    if (d.rune == utf8::kRuneError) return false;
    if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F) return false;
  }
  return true;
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

// Relies on the fixed shape of to_chars output: one digit before the point and an exponent with
// its sign. "1.2500e+02" becomes d = "125" and dp = 3. A minus sign is dropped, since the callers
// handle it separately.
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
  if (lead == out.d.size()) {
    out.d.clear();
    out.dp = 0;
    return;
  }
  out.dp = exp + 1;
}

// A 32-bit value must reach to_chars as a float: 0.1f gives the single digit 1, but widened to
// double it would give 0.10000000149011612.
void ShortestDigits(double f, int bit_size, Digits& out) {
  char buf[64];
  std::to_chars_result r{};
  if (bit_size == 32) {
    r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(f), std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  }
  FromScientific(buf, r.ptr, out);
}

// digits counts significant digits and must be at least 1, because to_chars is given the number
// after the first.
void FixedDigits(double f, int digits, Digits& out) {
  std::string buf(static_cast<size_t>(digits) + 32, '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), f, std::chars_format::scientific, digits - 1);
  FromScientific(buf.data(), r.ptr, out);
}

// Pads with zeros but cuts without rounding, so the digits must come already rounded. d = "125",
// dp = 3 and prec = 4 give "1.2500e+02".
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
    for (; i <= prec; ++i) dst.push_back('0');
  }
  dst.push_back(fmt);
  int exp = d.dp - 1;
  // Zero has dp == 0, which would otherwise print as an exponent of -1.
  if (d.nd() == 0) exp = 0;
  if (exp < 0) {
    dst.push_back('-');
    exp = -exp;
  } else {
    dst.push_back('+');
  }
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

// Positions outside the stored digits print as 0. d = "5", dp = -1 and prec = 3 stand for 0.05: j
// runs over -1, 0 and 1 and gives "0.050".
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
      if (eprec > digs.nd() && digs.nd() >= digs.dp) eprec = digs.nd();
      if (shortest) eprec = 6;
      int exp = digs.dp - 1;
      // With eprec at 6 for shortest output, 100000 prints as it is and 1000000 as 1e+06; on the
      // small side 0.0001 stays and 0.00001 becomes 1e-05.
      if (exp < -4 || exp >= eprec) {
        if (prec > digs.nd()) prec = digs.nd();
        FmtE(dst, neg, digs, prec - 1, static_cast<char>(fmt + 'e' - 'g'));
        return;
      }
      // Falling back to the stored digits drops trailing zeros: 2.5 at precision 6 has nd = 2 and
      // dp = 1, so one decimal is written.
      if (prec > digs.dp) prec = digs.nd();
      FmtF(dst, neg, digs, std::max(prec - digs.dp, 0));
      return;
    }
    default: dst.push_back('%'); dst.push_back(fmt);
  }
}

// The mantissa is written as an integer, so exp drops by its mantbits fraction bits: 1.0 as a
// double is 4503599627370496p-52.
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
  mant <<= 60 - mantbits;
  // Brings the leading 1 to bit 60, which leaves 60 bits, or 15 hex digits, for the fraction.
  // Subnormal numbers arrive with it lower down and are shifted up here.
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  if (prec >= 0 && prec < 15) {
    unsigned shift = static_cast<unsigned>(prec * 4);
    uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    // Rounds half to even. With prec = 0, 1.5 leaves extra at exactly 2^59; the kept digit 1 is
    // odd, so its low bit tips the comparison and mant becomes 2. The carry then sits in bit 61,
    // and the next step turns it into 0x1p+01.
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
  bool neg = (bits >> (expbits + mantbits)) != 0;
  int exp = static_cast<int>(bits >> mantbits) & ((1 << expbits) - 1);
  uint64_t mant = bits & ((uint64_t{1} << mantbits) - 1);
  if (exp == (1 << expbits) - 1) {
    out += mant != 0 ? "NaN" : neg ? "-Inf" : "+Inf";
    return;
  }
  // Subnormals share the exponent of the smallest normal number and lack the implicit leading 1;
  // zero comes this way too, with mant 0.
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
    // The largest double has 309 digits before the point, so 400 beyond prec leaves room.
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
    // Derives prec from the digits so that nothing is padded or cut: 1.25 has nd = 3 and dp = 1,
    // which makes 2 decimals for e as for f.
    switch (fmt) {
      case 'e':
      case 'E': prec = std::max(digs.nd() - 1, 0); break;
      case 'f': prec = std::max(digs.nd() - digs.dp, 0); break;
      case 'g':
      case 'G': prec = digs.nd(); break;
      default: break;
    }
  } else {
    // FixedDigits wants significant digits, while prec counts decimals for e, hence one more
    // there.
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

}  // namespace platform::text_template::internal
