#include "src/k8s/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwatch::k8s {

namespace {

bool ReadAll(const std::string& path, std::string& out) {
  if (path.empty()) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[8192];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
}

}  // namespace

platform::Error loadFile(const std::string& path, std::vector<char>& destination) {
  std::string content;
  if (!ReadAll(path, content)) return platform::Error("Failed to read file: " + path);
  destination.assign(content.begin(), content.end());
  return {};
}

platform::Error loadFileAsString(const std::string& path, std::string& destination) {
  std::string content;
  if (!ReadAll(path, content)) return platform::Error("Failed to read file: " + path);
  destination = std::move(content);
  return {};
}

}  // namespace tarnwatch::k8s
