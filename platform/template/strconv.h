#pragma once

// Go's strconv, as far as the template engine needs it: number parsing with
// base prefixes and underscores, unquoting, and float formatting.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::text_template::internal {

enum class NumError : uint8_t { kNone, kSyntax, kRange };

// strconv.ParseUint(s, 0, 64), ParseInt(s, 0, 64) and ParseFloat(s, 64).
NumError ParseUint(std::string_view s, uint64_t& out);
NumError ParseInt(std::string_view s, int64_t& out);
NumError ParseFloat(std::string_view s, double& out);
// A complex constant as the lexer gives it: "1+2i", "-1.5e3-0x1p2i".
bool ParseComplex(std::string_view s, double& re, double& im);

// Go's float64(int64(f)) == f and float64(uint64(f)) == f on amd64.
bool FloatIsInt64(double f);
bool FloatIsUint64(double f);

// strconv.Unquote for "..." and `...` texts; false on a syntax error.
bool Unquote(std::string_view in, std::string& out);
// strconv.UnquoteChar.
bool UnquoteChar(std::string_view s, char quote, char32_t& value, std::string_view& tail,
                 bool* multibyte = nullptr);
bool CanBackquote(std::string_view s);

// strconv.AppendFloat(dst, f, fmt, prec, bit_size) for fmt in "beEfgGxX";
// prec < 0 asks for the shortest text that reads back exactly.
void AppendFloat(std::string& out, double f, char fmt, int prec, int bit_size);

}  // namespace platform::text_template::internal
