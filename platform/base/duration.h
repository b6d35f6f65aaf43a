#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform {

// A signed count of nanoseconds, as Go's time.Duration.
using Duration = std::chrono::nanoseconds;

// Go's time.ParseDuration: one or more decimal numbers, each with an optional
// fraction and a unit (ns, us, µs, μs, ms, s, m, h), with an optional leading
// sign; "0" needs no unit. Errors read as Go's: `time: invalid duration "x"`,
// `time: missing unit in duration "1"`, `time: unknown unit "H" in duration "1H"`.
Result<Duration> ParseDuration(std::string_view s);

// Go's Duration.String: "1h0m0s", "1m30s", "1.5s", "500ms", "1µs", "0s".
std::string FormatDuration(Duration d);

}  // namespace platform
