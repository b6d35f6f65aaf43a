/*
 * Converts between UTF-8 bytes and runes and sorts runes into classes. DecodeRune accepts just the
 * shortest valid encoding and reports anything else as one bad byte, so a caller such as RuneCount
 * can step on and find the next good rune. AppendRune is its inverse for valid runes. The class
 * tests answer ASCII by comparison and search sorted range tables for the rest.
 */
#include "platform/base/utf8.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace platform::utf8 {

namespace {

struct RuneRange {
  char32_t lo;
  char32_t hi;
};

#include "platform/base/unicode_tables.inc"

// Needs ranges sorted by lo that do not overlap: then the last range starting at or before r is
// the sole candidate. With {10,20},{30,40} and r = 25, the search stops at the second range, steps
// back to the first, and 25 > 20 gives false.
template <size_t N>
bool InTable(const RuneRange (&table)[N], char32_t r) {
  const RuneRange* it = std::upper_bound(std::begin(table), std::end(table), r,
                                         [](char32_t v, const RuneRange& range) { return v < range.lo; });
  if (it == std::begin(table)) return false;
  --it;
  return r <= it->hi;
}

}  // namespace

Decoded DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};

  int need;
  char32_t r;
  char32_t min;
  // C0 and C1 could only start overlong forms, 80 to BF are continuation bytes, and F5 upwards
  // would exceed kMaxRune.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  if (s.size() < static_cast<size_t>(need) + 1) return {kRuneError, 1};
  for (int i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    if ((b & 0xC0) != 0x80) return {kRuneError, 1};
    // E2 82 AC runs 0x2, 0x82, 0x20AC.
    r = (r << 6) | (b & 0x3F);
  }
  // min rejects overlong forms (E0 80 80 gives 0, below 0x800); ValidRune rejects surrogates (ED
  // A0 80) and values past the end (F4 90 80 80).
  if (r < min || !ValidRune(r)) return {kRuneError, 1};
  return {r, need + 1};
}

bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

void AppendRune(std::string& out, char32_t r) {
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    // The size is at least 1 for a non-empty text, so the loop ends.
    const int size = b0 < 0x80 ? 1 : DecodeRune(s).size;
    s.remove_prefix(static_cast<size_t>(size));
    ++n;
  }
  return n;
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  return InTable(kPrintable, r);
}

bool IsLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  return InTable(kLetters, r);
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return InTable(kDigits, r);
}

}  // namespace platform::utf8
