// libFuzzer target: reads the input as the content of a PID file and checks
// the result against a plain reading of the format: an optional sign, decimal
// digits, at most one line end ("\n" or "\r\n"), a value from 1 to INT_MAX.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "src/pid_file.h"

namespace {

std::optional<int64_t> Expected(std::string_view text) {
  if (text.ends_with("\r\n")) {
    text.remove_suffix(2);
  } else if (text.ends_with('\n')) {
    text.remove_suffix(1);
  }
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // Past its leading zeros, a number with more than ten digits is beyond INT_MAX.
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
  if (text.size() > 10) return std::nullopt;
  const int64_t value = text.empty() ? 0 : std::stoll(std::string(text));
  if (negative || value <= 0 || value > INT_MAX) return std::nullopt;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  const std::optional<pid_t> pid = tarnwatch::ParsePid(text);
  if (pid.has_value() && *pid <= 0) abort();
  const std::optional<int64_t> expected = Expected(text);
  if (pid.has_value() != expected.has_value()) abort();
  if (pid.has_value() && *pid != *expected) abort();
  if (!pid.has_value()) return 0;
  // The number as written reads back; digits alone without a leading zero
  // are that text.
  const std::string written = std::to_string(*pid);
  if (tarnwatch::ParsePid(written) != pid || tarnwatch::ParsePid(written + "\n") != pid) abort();
  if (text.find_first_not_of("0123456789") == std::string_view::npos && text.front() != '0' &&
      written != text) {
    abort();
  }
  return 0;
}
