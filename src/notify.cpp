/*
 * Reports service state over a Unix datagram socket. Each call opens, connects, writes and closes
 * its own socket, so nothing is kept between calls. A failure before the write ends the call; a
 * failed write is reported and the close still runs. The caller gets no result either way.
 */
#include "src/notify.h"

#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/error.h"
#include "platform/base/stdio.h"

namespace tarnwatch {

namespace {

void Report(std::string_view what, std::string_view socket_name, std::string_view reason) {
  std::string text;
  text.append("failed to ").append(what).append(" NOTIFY_SOCKET ").append(socket_name);
  text.append(" (").append(reason).append(")");
  platform::WriteStderr(text);
}

}  // namespace

void NotifySystemd(std::string_view state) {
  const char* env = std::getenv("NOTIFY_SOCKET");  // NOLINT(concurrency-mt-unsafe): read-only use
  if (env == nullptr || env[0] == '\0') return;
  const std::string name = env;

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socklen_t addr_len = 0;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Report("connect to", name, "socket: " + platform::SystemReason(errno));
    return;
  }
  // The name is copied with room left for a NUL: with Linux's 108-byte sun_path, 107 bytes is the
  // longest accepted.
  if (name.size() >= sizeof addr.sun_path) {
    close(fd);
    Report("connect to", name, "dial unixgram " + name + ": connect: " + platform::SystemReason(EINVAL));
    return;
  }
  std::memcpy(addr.sun_path, name.data(), name.size());
  if (name[0] == '@') {
    addr.sun_path[0] = '\0';  // abstract namespace: the name is not NUL-terminated
    addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  } else {
    // The extra 1 counts the NUL that the zeroed struct already holds after the name.
    addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), addr_len) != 0) {
    // Kept first, because close may change errno.
    const int err = errno;
    close(fd);
    Report("connect to", name, "dial unixgram " + name + ": connect: " + platform::SystemReason(err));
    return;
  }
  // MSG_NOSIGNAL turns a broken connection into an error here instead of a SIGPIPE.
  if (send(fd, state.data(), state.size(), MSG_NOSIGNAL) < 0) {
    Report("write to", name, "write unixgram ->" + name + ": write: " + platform::SystemReason(errno));
  }
  if (close(fd) != 0) {
    Report("close connection to", name, "close unixgram ->" + name + ": " + platform::SystemReason(errno));
  }
}

}  // namespace tarnwatch
