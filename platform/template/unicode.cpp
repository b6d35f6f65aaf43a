// Unicode classes of Go's template lexer: identifiers are letters, digits
// and underscores in Go's sense (unicode.IsLetter, unicode.IsDigit).

#include <algorithm>
#include <iterator>

#include "platform/template/internal.h"

namespace platform::text_template::internal {
namespace {

struct RuneRange {
  char32_t lo, hi;
};

#include "platform/template/unicode_tables.inc"

template <size_t N>
bool InTable(const RuneRange (&table)[N], char32_t r) {
  const RuneRange* it = std::upper_bound(std::begin(table), std::end(table), r,
                                         [](char32_t v, const RuneRange& range) { return v < range.lo; });
  if (it == std::begin(table)) return false;
  --it;
  return r <= it->hi;
}

}  // namespace

bool IsLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  return InTable(kLetters, r);
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return InTable(kDigits, r);
}

}  // namespace platform::text_template::internal
