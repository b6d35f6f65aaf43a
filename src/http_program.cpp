#include "src/http_program.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace tarnwatch {

platform::Result<std::string> HttpProgramPath() {
  // The binary's own path from the kernel: neither argv[0] nor PATH, which
  // whoever starts the daemon chooses.
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
  if (n < 0) return platform::Fail(platform::Error("/proc/self/exe: " + platform::SystemReason(errno)));
  if (static_cast<size_t>(n) >= self.size()) {
    return platform::Fail(platform::Error("/proc/self/exe: " + platform::SystemReason(ENAMETOOLONG)));
  }
  self.resize(static_cast<size_t>(n));
  // The kernel's path has no symbolic link left in it, so ".." may be
  // resolved by the text alone.
  return (std::filesystem::path(self).parent_path() / TARNWATCH_HTTP_PROGRAM).lexically_normal().string();
}

platform::Error ExecHttpProgram(std::span<const std::string> args) {
  const std::string word = args.size() > 1 ? args[1] : "";
  const platform::Result<std::string> path = HttpProgramPath();
  if (!path.has_value()) {
    return platform::Error("the " + word + " source runs in " + TARNWATCH_HTTP_PROGRAM +
                           " beside this binary, which cannot be found: " + path.error().Message());
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(path->c_str(), argv.data());
  return platform::Error("the " + word + " source runs in " + *path +
                         ", which cannot be started: " + platform::SystemReason(errno));
}

}  // namespace tarnwatch
