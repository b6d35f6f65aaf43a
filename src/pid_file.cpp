/*
 * Reads a process ID by removing one line end and one sign, then adding up digits under an upper
 * bound.
 */
#include "src/pid_file.h"

#include <climits>
#include <cstdint>

namespace tarnwatch {

std::optional<pid_t> ParsePid(std::string_view text) {
  if (text.ends_with("\r\n")) {
    text.remove_suffix(2);
  } else if (text.ends_with('\n')) {
    text.remove_suffix(1);
  }
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so value is at most INT_MAX before the next multiplication and
    // int64_t cannot overflow.
    if (value > INT_MAX) return std::nullopt;  // beyond any process ID
  }
  if (negative || value <= 0) return std::nullopt;
  return static_cast<pid_t>(value);
}

}  // namespace tarnwatch
