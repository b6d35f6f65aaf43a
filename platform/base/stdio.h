#pragma once

#include <string_view>

namespace platform {

// Each call writes its whole text with one write(2) where the system allows
// it, so that lines written by concurrent tasks never interleave. Failures
// are ignored: there is nowhere left to report them.
void WriteStderr(std::string_view text);
// The text and a line feed, as one write.
void WriteStderrLine(std::string_view line);
void WriteStdout(std::string_view text);

// Writes all of text to fd, retrying after short writes and EINTR. Returns
// false on failure (errno tells why).
bool WriteAll(int fd, std::string_view text);

}  // namespace platform
