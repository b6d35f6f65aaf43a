#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::flags {

// How a number failed to convert, as Go's strconv.ErrSyntax and ErrRange.
enum class NumStatus { kOk, kSyntax, kRange };

struct ParsedInt {
  // On kRange the value is clamped to the nearest 64-bit bound; on kSyntax it
  // is 0, as Go returns.
  int64_t value = 0;
  NumStatus status = NumStatus::kOk;
};

// Go's strconv.ParseInt(s, base, 64). An optional sign, then digits in base
// (2 to 36). Base 0 takes the base from a prefix: 0x, 0o, 0b, or a lone
// leading 0 for octal, else decimal; only with base 0 may underscores separate
// digits ("1_000", "0x_ff"), and only between digits or after a prefix.
ParsedInt ParseInt(std::string_view s, int base);

// Go's strconv.ParseBool: 1 t T true TRUE True and 0 f F false FALSE False;
// nothing for any other text.
std::optional<bool> ParseBool(std::string_view s);

}  // namespace platform::flags
