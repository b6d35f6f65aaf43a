/*
 * Runs ReadFile over one table of paths, with regular files and a link that must read and other
 * kinds that must fail with an exact message. The files are made in a temporary directory first.
 */
#include "platform/base/file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/test_support.h"

namespace platform {
namespace {

TEST(ReadFileTest, ReadsRegularFilesAndRefusesEverythingElse) {
  const testsupport::TempDir dir;
  testsupport::WriteFile(dir / "pid", "1234\n");
  testsupport::WriteFile(dir / "empty", "");
  ASSERT_EQ(symlink((dir / "pid").c_str(), (dir / "link").c_str()), 0);
  // A FIFO without a writer would block a plain open for ever.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir / "sock";
  // addr starts zeroed and the copy stops one byte short, so the path stays terminated.
  std::strncpy(addr.sun_path, sock_path.c_str(), sizeof addr.sun_path - 1);
  // bind creates the socket's entry in the file system. Opening that entry fails with ENXIO, which
  // is why its case expects an "open" error and not the "not a regular file" text.
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);

  const struct {
    std::string path;
    std::string content;  // when it reads
    std::string error;    // when it fails
  } cases[] = {
      {dir / "pid", "1234\n", ""},
      {dir / "empty", "", ""},
      {dir / "link", "1234\n", ""},
      {dir / "missing", "", "open " + (dir / "missing") + ": no such file or directory"},
      {dir.path().string(), "", "read " + dir.path().string() + ": is a directory"},
      {dir / "fifo", "", "read " + (dir / "fifo") + ": not a regular file"},
      {"/dev/zero", "", "read /dev/zero: not a regular file"},
      {dir / "sock", "", "open " + sock_path + ": no such device or address"},
  };
  // An empty error field marks a case that must succeed; the ASSERT checks stop before the wrong
  // side of the Result is read.
  for (const auto& c : cases) {
    const Result<std::string> got = ReadFile(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error().Message();
      EXPECT_EQ(*got, c.content) << c.path;
    } else {
      ASSERT_FALSE(got.has_value()) << c.path;
      EXPECT_EQ(got.error().Message(), c.error) << c.path;
    }
  }
  close(sock);
}

}  // namespace
}  // namespace platform
