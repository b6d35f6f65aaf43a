#include "src/update.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <thread>

#include "platform/base/channel.h"
#include "platform/base/file.h"
#include "platform/base/quote.h"
#include "platform/base/stdio.h"
#include "platform/base/task.h"
#include "platform/shell/run.h"
#include "src/common/report.h"
#include "src/pid_file.h"

namespace tarnwatch {

namespace {

using platform::Channel;
using platform::Error;

// Runs task(i) for every i below count, each on a thread of its own, waits
// for all and writes the error of each one that failed. Returns whether one
// failed. A task that throws fails with the exception's text. A task whose
// thread cannot be started (a limit on threads) runs on the calling thread
// instead, so that a lack of threads never loses an output or a signal.
template <typename Task>
bool RunEach(size_t count, const Task& task) {
  Channel<Error> results;
  std::vector<std::jthread> threads;
  std::vector<size_t> not_started;
  threads.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    platform::Result<std::jthread> started = platform::StartThread(
        [&results, &task, i] { results.Send(platform::CallCatching([&] { return task(i); })); });
    if (started.has_value()) {
      threads.push_back(std::move(*started));
    } else {
      not_started.push_back(i);
    }
  }
  bool any = false;
  const auto report = [&any](const Error& e) {
    if (!e.Failed()) return;
    platform::WriteStderrLine(e.Message());
    any = true;
  };
  for (const size_t i : not_started) report(platform::CallCatching([&] { return task(i); }));
  for (size_t i = 0; i < threads.size(); ++i) {
    const std::optional<Error> e = results.Receive();
    if (e.has_value()) report(*e);
  }
  return any;
}

Error SignalPidFile(const std::string& path) {
  const platform::Result<std::string> content = platform::ReadFile(path);
  if (!content.has_value()) return content.error();
  const std::optional<pid_t> pid = ParsePid(*content);
  if (!pid.has_value()) return Error("PID conversion failed for file " + path);
  if (kill(*pid, SIGHUP) != 0) {
    return Error("signal error to pid " + std::to_string(*pid) + " in " + path + ": " +
                 std::to_string(errno));
  }
  return {};
}

Error WriteStandardOutput(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  out.append(text).push_back('\n');
  if (!platform::WriteAll(STDOUT_FILENO, out)) return Error::System("write", "/dev/stdout", errno);
  return {};
}

// A device or a FIFO is written where it is: renaming a file over it would
// replace it for every other program (a regular file where /dev/null was).
Error WriteInPlace(const std::string& path, std::string_view text) {
  // A FIFO that nobody reads fails at once (ENXIO) instead of holding the
  // update; once open, writes wait for the reader as usual.
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Error::System("open", path, errno);
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (!platform::WriteAll(fd, text)) {
    const int err = errno;
    close(fd);
    return Error::System("write", path, err);
  }
  if (close(fd) != 0) return Error::System("close", path, errno);
  return {};
}

// Writes text to path + ".tmp", flushes it and renames it over path. On any
// failure the temporary file is removed, so that a partial file does not
// hold the space that the next attempt needs.
Error WriteReplacing(const std::string& path, std::string_view text) {
  const std::string tmp = path + ".tmp";
  // O_NOFOLLOW: a symbolic link planted at the temporary path is refused,
  // not followed to overwrite its target. O_NONBLOCK: a FIFO planted there
  // cannot hold the open; it is refused below.
  int fd =
      open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return Error::System("open", tmp, errno);
  const auto fail = [&](std::string_view op, std::string_view what, int err) {
    if (fd >= 0) close(fd);
    unlink(tmp.c_str());
    return Error::System(op, what, err);
  };
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail("stat", tmp, errno);
  if (!S_ISREG(st.st_mode)) {
    // Not ours to remove: somebody else made it.
    close(fd);
    return Error("open " + tmp + ": not a regular file");
  }
  if (!platform::WriteAll(fd, text)) return fail("write", tmp, errno);
  // Flushed before the rename: after a crash the output is the old text or
  // the new one, never an empty file.
  if (fsync(fd) != 0) return fail("sync", tmp, errno);
  const int closed = close(fd);
  fd = -1;  // closed, even when close reported an error
  if (closed != 0) return fail("close", tmp, errno);
  if (rename(tmp.c_str(), path.c_str()) != 0) return fail("rename", tmp + " " + path, errno);
  return {};
}

}  // namespace

Error WriteNodeFile(std::string_view path, std::string_view text) {
  if (path == "-") return WriteStandardOutput(text);
  const std::string target(path);
  struct stat st {};
  if (stat(target.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    return WriteInPlace(target, text);
  }
  return WriteReplacing(target, text);
}

void RunTemplating(bool& failed, const common::GenericConf& conf, const common::Groups& answer) {
  // Outputs that share a path (or standard output) are written by one task,
  // in their order, so that two renderings never meet in one file.
  std::map<std::string_view, std::vector<const common::ReportTemplate*>> by_path;
  std::vector<std::string_view> paths;  // first-seen order
  std::string stamp;
  for (const auto& report : conf.Reports) {
    const std::string& path = report->GetOutputPath();
    if (path != "-") {
      if (stamp.empty()) stamp = answer.Time.String();
      std::string line = "Generating new nodefile ";
      line.append(path).append(" (").append(stamp).append(")");
      platform::WriteStderrLine(line);
    }
    auto [it, added] = by_path.try_emplace(path);
    if (added) paths.push_back(path);
    it->second.push_back(report.get());
  }

  // One task per path; a task's errors (one per output of its path) come
  // back as one error of several lines.
  const auto write_path = [&answer, &by_path, &paths](size_t i) {
    std::string messages;
    for (const common::ReportTemplate* report : by_path.at(paths[i])) {
      const Error e = platform::CallCatching([&] {
        platform::Result<std::string> text = report->FillReport(answer);
        return text.has_value() ? WriteNodeFile(report->GetOutputPath(), *text) : text.error();
      });
      if (!e.Failed()) continue;
      if (!messages.empty()) messages += '\n';
      messages += e.Message();
    }
    return messages.empty() ? Error() : Error(std::move(messages));
  };
  if (RunEach(paths.size(), write_path)) failed = true;

  if (const Error e = Warn(conf.PidFiles.Values()); e.Failed()) {
    platform::WriteStderrLine(e.Message());
    failed = true;
  }
}

Error Warn(const std::vector<std::string>& pid_files) {
  if (pid_files.empty()) return {};
  const auto signal = [&pid_files](size_t i) { return SignalPidFile(pid_files[i]); };
  if (RunEach(pid_files.size(), signal)) return Error("not all signals could be sent");
  return {};
}

void RunPostUpdate(bool& failed, const std::vector<common::Cmd>& cmds) {
  if (cmds.empty()) return;
  const auto run = [&cmds](size_t i) {
    const common::Cmd& cmd = cmds[i];
    platform::WriteStderrLine("Running " + cmd.Line);
    const Error run = platform::shell::Run(cmd.Path, cmd.Args);
    return run.Failed() ? Error::Wrap(run, "execute cmd " + platform::Quote(cmd.Line) + ": ") : Error();
  };
  if (RunEach(cmds.size(), run)) failed = true;
}

}  // namespace tarnwatch
