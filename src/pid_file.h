#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace tarnwatch {

// The process ID in the content of a PID file: a positive decimal number with
// an optional sign and at most one line end ("\n" or "\r\n") after it, as
// daemons write them. Anything else (blanks, an empty file, 0, a negative
// number, a number beyond any process ID) is nullopt.
std::optional<pid_t> ParsePid(std::string_view text);

}  // namespace tarnwatch
