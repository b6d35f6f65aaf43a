#pragma once

// Small helpers shared by unit tests: a temporary directory that removes
// itself, and capture of what a call writes on a standard stream.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwatch-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Redirects one file descriptor (1 or 2) into a temporary file for as long
// as the object lives; Text() gives what was written so far.
class CaptureFd {
 public:
  explicit CaptureFd(int fd) : fd_(fd) {
    char name[] = "/tmp/tarnwatch-capture-XXXXXX";
    file_ = mkostemp(name, O_CLOEXEC);
    unlink(name);
    saved_ = dup(fd_);
    dup2(file_, fd_);
  }
  ~CaptureFd() {
    dup2(saved_, fd_);
    close(saved_);
    close(file_);
  }
  CaptureFd(const CaptureFd&) = delete;
  CaptureFd& operator=(const CaptureFd&) = delete;

  std::string Text() const {
    std::string out;
    char buf[4096];
    off_t at = 0;
    for (;;) {
      const ssize_t n = pread(file_, buf, sizeof buf, at);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }

 private:
  int fd_;
  int file_ = -1;
  int saved_ = -1;
};

}  // namespace testsupport
