#pragma once

// Go's strconv for numbers: parsing integers, floats and booleans with Go's
// syntax and errors, and formatting floats as strconv.AppendFloat does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::strconv {

// How a number failed to convert, as Go's strconv.ErrSyntax and ErrRange.
enum class NumStatus : uint8_t { kOk, kSyntax, kRange };

// On kRange an integer is clamped to the nearest 64-bit bound, as Go returns
// it; on kSyntax it is 0. A float is 0 on either error.
struct ParsedInt {
  int64_t value = 0;
  NumStatus status = NumStatus::kOk;
};
struct ParsedUint {
  uint64_t value = 0;
  NumStatus status = NumStatus::kOk;
};
struct ParsedFloat {
  double value = 0;
  NumStatus status = NumStatus::kOk;
};

// Go's strconv.ParseUint(s, base, 64) and ParseInt(s, base, 64): digits in
// base (2 to 36), for ParseInt after an optional sign. Base 0 takes the base
// from a prefix: 0x, 0o, 0b, or a lone leading 0 for octal, else decimal;
// only with base 0 may underscores separate digits ("1_000", "0x_ff"), and
// only between digits or after a prefix. Overflow is reported as soon as it
// happens, even if a bad character follows, as Go does.
ParsedUint ParseUint(std::string_view s, int base);
ParsedInt ParseInt(std::string_view s, int base);

// Go's strconv.ParseFloat(s, 64): decimal and hexadecimal (0x1.8p1) floats,
// with underscores as Go allows them. Overflow is kRange; underflow gives 0.
ParsedFloat ParseFloat(std::string_view s);

// Go's strconv.ParseBool: 1 t T true TRUE True and 0 f F false FALSE False;
// nothing for any other text.
std::optional<bool> ParseBool(std::string_view s);

// Go's strconv.AppendFloat(dst, f, fmt, prec, bit_size) for fmt in
// "beEfgGxX"; prec < 0 asks for the shortest text that reads back exactly.
void AppendFloat(std::string& out, double f, char fmt, int prec, int bit_size);

}  // namespace platform::strconv
