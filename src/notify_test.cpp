/*
 * Checks the notifier against real datagram sockets inside one process, with NOTIFY_SOCKET set by
 * each test and standard error captured. Datagrams wait in the bound socket's queue, so a test can
 * send first and receive afterwards without a second thread.
 */
#include "src/notify.h"

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/test_support.h"

namespace tarnwatch {
namespace {

using testsupport::CaptureFd;
using testsupport::TempDir;

// A datagram socket bound to a path, or to an abstract name given with "@".
class Listener {
 public:
  explicit Listener(const std::string& name) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.data(), name.size());
    // Right for a path, whose length includes the NUL; the abstract branch replaces it, since
    // there each counted byte belongs to the name.
    socklen_t len = offsetof(sockaddr_un, sun_path) + name.size() + 1;
    if (name[0] == '@') {
      addr.sun_path[0] = '\0';
      len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    }
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0) << name;
  }
  ~Listener() { close(fd_); }
  std::string Receive() {
    char buf[256];
    // Without MSG_DONTWAIT a datagram that was not sent would hang the test instead of giving
    // "<nothing>".
    const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    return n < 0 ? "<nothing>" : std::string(buf, static_cast<size_t>(n));
  }

 private:
  int fd_ = -1;
};

class NotifyTest : public ::testing::Test {
 protected:
  // The variable belongs to the whole process, so it is cleared to keep one test's socket name
  // from reaching the next.
  void TearDown() override { unsetenv("NOTIFY_SOCKET"); }  // NOLINT(concurrency-mt-unsafe)
};

TEST_F(NotifyTest, SendsOneDatagramToPathAndAbstractSockets) {
  TempDir dir;
  const std::string path = dir / "notify.sock";
  // Abstract names have no directory to keep them apart, so the process ID separates test runs on
  // the same machine.
  const std::string abstract = "@tarnwatch-test-" + std::to_string(getpid());
  for (const std::string& name : {path, abstract}) {
    Listener listener(name);
    setenv("NOTIFY_SOCKET", name.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    CaptureFd err(STDERR_FILENO);
    NotifySystemd("READY=1");
    NotifySystemd("STOPPING=1");
    EXPECT_EQ(listener.Receive(), "READY=1") << name;
    EXPECT_EQ(listener.Receive(), "STOPPING=1") << name;
    EXPECT_EQ(err.Text(), "") << name;
  }
}

TEST_F(NotifyTest, UnsetOrEmptySendsNothing) {
  CaptureFd err(STDERR_FILENO);
  unsetenv("NOTIFY_SOCKET");  // NOLINT(concurrency-mt-unsafe)
  NotifySystemd("READY=1");
  setenv("NOTIFY_SOCKET", "", 1);  // NOLINT(concurrency-mt-unsafe)
  NotifySystemd("READY=1");
  EXPECT_EQ(err.Text(), "");
}

TEST_F(NotifyTest, ConnectFailureIsWrittenWithoutLineEnd) {
  TempDir dir;
  // Nothing is bound at this path, so connect fails with ENOENT.
  const std::string path = dir / "nobody-listens";
  setenv("NOTIFY_SOCKET", path.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  CaptureFd err(STDERR_FILENO);
  NotifySystemd("READY=1");
  EXPECT_EQ(err.Text(), "failed to connect to NOTIFY_SOCKET " + path + " (dial unixgram " + path +
                            ": connect: no such file or directory)");
}

}  // namespace
}  // namespace tarnwatch
