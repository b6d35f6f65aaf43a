#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct Decoded {
  char32_t rune;
  int size;  // bytes consumed; 1 with kRuneError for an invalid sequence
};

// Decodes the first rune of s as Go's utf8.DecodeRuneInString does: an empty
// text gives {kRuneError, 0}; an invalid, overlong or surrogate encoding gives
// {kRuneError, 1}.
Decoded DecodeRune(std::string_view s);

// True for runes that can be encoded: not a surrogate, at most kMaxRune.
bool ValidRune(char32_t r);

// Appends the UTF-8 encoding of r (kRuneError for an invalid rune).
void AppendRune(std::string& out, char32_t r);

// The number of runes in s; every invalid byte counts as one rune.
size_t RuneCount(std::string_view s);

// Go 1.19's unicode classes, of Unicode 13.0.0 as Go 1.19 has them (see
// scripts/gen/unicode_tables.py).
// unicode.IsPrint: letters, marks, numbers, punctuation, symbols and the
// ASCII space.
bool IsPrint(char32_t r);
// unicode.IsLetter (category L) and unicode.IsDigit (category Nd).
bool IsLetter(char32_t r);
bool IsDigit(char32_t r);

}  // namespace platform::utf8
