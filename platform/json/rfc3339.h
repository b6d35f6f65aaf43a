#pragma once

#include <optional>
#include <string_view>

#include "platform/base/time.h"

namespace platform::json {

// Parses a time stamp in the strict RFC 3339 form that Go's time.Time accepts
// from JSON: "2006-01-02T15:04:05Z" or with an offset "+07:00", optionally with
// a fraction of a second of any length after the seconds (digits past the
// ninth are dropped). Every field must have its full width and be in range,
// including the day for the month. The result is the same instant in UTC.
std::optional<Time> ParseRFC3339(std::string_view text);

}  // namespace platform::json
