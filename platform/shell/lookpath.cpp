#include "platform/shell/lookpath.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/base/quote.h"

namespace platform::shell {

namespace {

// The shortest path that names the same file as path by lexical processing
// alone, as Go's filepath.Clean: repeated slashes become one, "." elements
// go, ".." removes the element before it where there is one.
std::string CleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::string out = rooted ? "/" : "";
  // out[0, floor) cannot be removed by "..": the root, or leading "../"s.
  size_t floor = out.size();
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (out.size() > floor) {
        const size_t slash = out.rfind('/');
        out.resize(slash == std::string::npos || slash < floor ? floor : slash);
      } else if (!rooted) {
        out += out.empty() ? ".." : "/..";
        floor = out.size();
      }
      continue;
    }
    if (out.size() > (rooted ? 1 : 0)) out += '/';
    out += element;
  }
  return out.empty() ? "." : out;
}

// None when path names a file that is not a directory and has an execute
// bit.
Error CheckExecutable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Error::System("stat", path, errno);
  if (!S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0) return Error();
  return Error(SystemReason(EACCES));
}

Error ExecError(std::string_view word, const Error& cause) {
  return Error::Wrap(cause, "exec: " + Quote(word) + ": ");
}

}  // namespace

Result<std::string> LookPath(std::string_view word) {
  const char* path_list = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): nothing sets it
  return LookPath(word, path_list == nullptr ? "" : path_list);
}

Result<std::string> LookPath(std::string_view word, std::string_view path_list) {
  if (word.find('/') != std::string_view::npos) {
    std::string path(word);
    if (Error err = CheckExecutable(path); err.Failed()) return Fail(ExecError(word, err));
    return path;
  }
  // An empty list has no entries at all, not one empty entry.
  size_t pos = 0;
  while (!path_list.empty() && pos <= path_list.size()) {
    size_t end = path_list.find(':', pos);
    if (end == std::string_view::npos) end = path_list.size();
    std::string_view dir = path_list.substr(pos, end - pos);
    pos = end + 1;
    if (dir.empty()) dir = ".";
    std::string path = CleanPath(std::string(dir) + "/" + std::string(word));
    if (CheckExecutable(path).Failed()) continue;
    if (!path.starts_with('/')) {
      return Fail(ExecError(word, Error("cannot run executable found relative to current directory")));
    }
    return path;
  }
  return Fail(ExecError(word, Error("executable file not found in $PATH")));
}

}  // namespace platform::shell
