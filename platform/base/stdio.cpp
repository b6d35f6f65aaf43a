/*
 * Writes whole texts straight to file descriptors, without stream buffers; the stdout and stderr
 * helpers all go through WriteAll.
 */
#include "platform/base/stdio.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After a short write only the rest is tried again: 3 of 10 bytes written leaves 7.
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void WriteStderr(std::string_view text) { WriteAll(STDERR_FILENO, text); }

void WriteStderrLine(std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line).push_back('\n');
  WriteAll(STDERR_FILENO, buf);
}

void WriteStdout(std::string_view text) { WriteAll(STDOUT_FILENO, text); }

}  // namespace platform
