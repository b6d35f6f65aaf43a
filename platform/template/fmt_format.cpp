// Go's fmt format.go: padding, and integers, floats, texts and runes under
// a verb's flags, width and precision.

#include <cstdint>
#include <string>

#include "platform/base/quote.h"
#include "platform/base/strconv.h"
#include "platform/base/utf8.h"
#include "platform/template/fmt_printer.h"

namespace platform::text_template::internal {

// Turns one value at a time into text under the flags, width and precision held in the Printer,
// which must be set before these functions run. Most of them build the whole text first and hand
// it to Pad, which fills up to the width; FmtSbx instead works out its length in advance and
// writes straight to the buffer. WritePadding fills with zeros whenever zero_ is set, so functions
// whose zeros would land before a sign or prefix clear zero_ around Pad and then restore it.
inline void Printer::WritePadding(int n) {
  if (n <= 0) return;
  buf_.append(static_cast<size_t>(n), zero_ ? '0' : ' ');
}

void Printer::Pad(std::string_view s) {
  if (!wid_present_ || wid_ == 0) {
    buf_.append(s);
    return;
  }
  // Width counts runes, not bytes: a two-byte "é" under width 5 gets four fill characters.
  int width = wid_ - static_cast<int>(utf8::RuneCount(s));
  if (!minus_) {
    WritePadding(width);
    buf_.append(s);
  } else {
    buf_.append(s);
    WritePadding(width);
  }
}

void Printer::FmtUnicode(uint64_t u) {
  std::string b;
  // At least four digits, and a precision can only raise that: 0x41 gives "41", then "U+0041".
  int prec = 4;
  if (prec_present_ && prec_ > 4) prec = prec_;
  std::string digits;
  uint64_t x = u;
  do {
    digits.insert(digits.begin(), kUpperDigits[x & 0xF]);
    x >>= 4;
  } while (x != 0);
  b = "U+";
  for (int k = static_cast<int>(digits.size()); k < prec; ++k) b.push_back('0');
  b += digits;
  if (sharp_ && u <= utf8::kMaxRune && utf8::IsPrint(static_cast<char32_t>(u))) {
    b += " '";
    utf8::AppendRune(b, static_cast<char32_t>(u));
    b.push_back('\'');
  }
  bool old_zero = zero_;
  zero_ = false;
  Pad(b);
  zero_ = old_zero;
}

void Printer::FmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, std::string_view digits) {
  bool negative = is_signed && static_cast<int64_t>(u) < 0;
  // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude has no
  // signed form.
  if (negative) u = 0 - u;
  int prec = 0;
  if (prec_present_) {
    prec = prec_;
    // An explicit zero precision prints the value 0 as no digits at all, leaving only the width in
    // spaces.
    if (prec == 0 && u == 0) {
      bool old_zero = zero_;
      zero_ = false;
      WritePadding(wid_);
      zero_ = old_zero;
      return;
    }
  } else if (zero_ && wid_present_) {
    // Zero padding becomes a digit count, so the sign stays in front: -42 under %05d gets
    // precision 4 and prints "-0042".
    prec = wid_;
    if (negative || plus_ || space_) --prec;
  }
  // Right to left into a buffer: digits, zeros up to prec, prefix, sign.
  char small[72];
  std::string big;
  char* buf = small;
  size_t size = sizeof small;
  // The 8 spare bytes hold the prefix and sign; 64 binary digits with both still fit in the small
  // buffer.
  if (prec + 8 > static_cast<int>(size)) {
    big.resize(static_cast<size_t>(prec) + 8);
    buf = big.data();
    size = big.size();
  }
  size_t i = size;
  do {
    buf[--i] = digits[u % static_cast<uint64_t>(base)];
    u /= static_cast<uint64_t>(base);
  } while (u != 0);
  while (static_cast<int>(size - i) < prec) buf[--i] = '0';
  if (sharp_) {
    switch (base) {
      case 2:
        buf[--i] = 'b';
        buf[--i] = '0';
        break;
      case 8:
        // The octal prefix is skipped when a zero already leads, so 0 stays "0" while 8 becomes
        // "010".
        if (buf[i] != '0') buf[--i] = '0';
        break;
      case 16:
        buf[--i] = digits[16];
        buf[--i] = '0';
        break;
      default: break;
    }
  }
  if (verb == 'O') {
    buf[--i] = 'o';
    buf[--i] = '0';
  }
  if (negative) {
    buf[--i] = '-';
  } else if (plus_) {
    buf[--i] = '+';
  } else if (space_) {
    buf[--i] = ' ';
  }
  bool old_zero = zero_;
  zero_ = false;
  Pad(std::string_view(buf + i, size - i));
  zero_ = old_zero;
}

std::string_view Printer::TruncateString(std::string_view s) const {
  if (prec_present_) {
    int n = prec_;
    size_t i = 0;
    while (i < s.size()) {
      // Precision counts runes, so a cut never splits one: "héllo" at precision 2 keeps the three
      // bytes of "hé".
      if (--n < 0) return s.substr(0, i);
      i += static_cast<size_t>(utf8::DecodeRune(s.substr(i)).size);
    }
  }
  return s;
}

void Printer::FmtSbx(std::string_view s, std::string_view digits) {
  int length = static_cast<int>(s.size());
  if (prec_present_ && prec_ < length) length = prec_;
  // The width must match what the loop writes: with both space and sharp, two bytes take 9
  // characters, as in "0x68 0x69"; with sharp alone the prefix comes once, giving 6.
  int width = 2 * length;
  if (width > 0) {
    if (space_) {
      if (sharp_) width *= 2;
      width += length - 1;
    } else if (sharp_) {
      width += 2;
    }
  } else {
    if (wid_present_) WritePadding(wid_);
    return;
  }
  if (wid_present_ && wid_ > width && !minus_) WritePadding(wid_ - width);
  if (sharp_) {
    buf_.push_back('0');
    buf_.push_back(digits[16]);
  }
  for (int i = 0; i < length; ++i) {
    if (space_ && i > 0) {
      buf_.push_back(' ');
      if (sharp_) {
        buf_.push_back('0');
        buf_.push_back(digits[16]);
      }
    }
    auto c = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    buf_.push_back(digits[c >> 4]);
    buf_.push_back(digits[c & 0xF]);
  }
  if (wid_present_ && wid_ > width && minus_) WritePadding(wid_ - width);
}

void Printer::FmtQ(std::string_view s) {
  // Cut before quoting, so precision counts runes of the source and not quotes or escapes.
  s = TruncateString(s);
  if (sharp_ && CanBackquote(s)) {
    std::string q = "`";
    q += s;
    q += "`";
    PadString(q);
    return;
  }
  std::string q;
  if (plus_) {
    AppendQuoteToASCII(q, s);
  } else {
    AppendQuote(q, s);
  }
  Pad(q);
}

void Printer::FmtC(uint64_t c) {
  // The range is tested on all 64 bits before narrowing; a negative integer arrives as a huge
  // value and becomes the error rune instead of wrapping to another character.
  char32_t r = c > utf8::kMaxRune ? utf8::kRuneError : static_cast<char32_t>(c);
  std::string b;
  utf8::AppendRune(b, r);
  Pad(b);
}

void Printer::FmtQc(uint64_t c) {
  char32_t r = c > utf8::kMaxRune ? utf8::kRuneError : static_cast<char32_t>(c);
  std::string b;
  AppendQuoteRune(b, r, plus_);
  Pad(b);
}

void Printer::FmtFloatF(double v, int size, char verb, int prec) {
  if (prec_present_) prec = prec_;
  std::string num = "+";
  strconv::AppendFloat(num, v, verb, prec, size);
  // From here on num[0] is the sign and the number starts at num[1], which the later steps rely
  // on.
  if (num[1] == '-' || num[1] == '+') {
    num.erase(0, 1);
  } else {
    num[0] = '+';
  }
  if (space_ && num[0] == '+' && !plus_) num[0] = ' ';
  // Infinities and NaN are filled with spaces, never zeros, and NaN loses its sign unless one was
  // asked for.
  if (num[1] == 'I' || num[1] == 'N') {
    bool old_zero = zero_;
    zero_ = false;
    if (num[1] == 'N' && !space_ && !plus_) num.erase(0, 1);
    Pad(num);
    zero_ = old_zero;
    return;
  }
  if (sharp_ && verb != 'b') {
    // Counts the significant digits still owed. For 1.5 under %#g it starts at 6, drops to 4, and
    // so yields "1.50000"; for 'f' and 'e' it stays 0 and only the point is added.
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
      digits = prec;
      if (digits == -1) digits = 6;
    }
    std::string tail;
    bool has_dot = false, saw_nonzero = false;
    for (size_t i = 1; i < num.size(); ++i) {
      char c = num[i];
      if (c == '.') {
        has_dot = true;
        continue;
      }
      if (c == 'p' || c == 'P') {
        tail = num.substr(i);
        num.resize(i);
        break;
      }
      // In hexadecimal output 'e' is a digit, so there only 'p' starts the exponent. The exponent
      // is set aside so zeros go before it.
      if ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X') {
        tail = num.substr(i);
        num.resize(i);
        break;
      }
      if (c != '0') saw_nonzero = true;
      if (saw_nonzero) --digits;
    }
    if (!has_dot) {
      if (num.size() == 2 && num[1] == '0') --digits;
      num.push_back('.');
    }
    while (digits > 0) {
      num.push_back('0');
      --digits;
    }
    num += tail;
  }
  if (plus_ || num[0] != '+') {
    if (zero_ && wid_present_ && wid_ > static_cast<int>(num.size())) {
      // The sign goes out ahead of the zeros: "-3.14" under width 8 becomes "-0003.14".
      buf_.push_back(num[0]);
      WritePadding(wid_ - static_cast<int>(num.size()));
      buf_.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  Pad(std::string_view(num).substr(1));
}

}  // namespace platform::text_template::internal
