#include "src/update.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>
#include <optional>
#include <thread>

#include "platform/base/channel.h"
#include "platform/base/file.h"
#include "platform/base/quote.h"
#include "platform/base/stdio.h"
#include "platform/shell/run.h"
#include "src/common/report.h"

namespace tarnwatch {

namespace {

using platform::Channel;
using platform::Error;

// Takes exactly `count` results from results and writes every error.
// Returns whether one was an error.
bool CollectErrors(Channel<Error>& results, size_t count) {
  bool any = false;
  for (size_t i = 0; i < count; ++i) {
    const std::optional<Error> e = results.Receive();
    if (e.has_value() && *e) {
      platform::WriteStderrLine(e->Message());
      any = true;
    }
  }
  return any;
}

// A PID file holds a positive decimal process ID with an optional sign, and
// at most one line end after it, as daemons write them.
std::optional<pid_t> ParsePid(std::string_view text) {
  if (text.ends_with("\r\n")) {
    text.remove_suffix(2);
  } else if (text.ends_with('\n')) {
    text.remove_suffix(1);
  }
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > INT_MAX) return std::nullopt;  // beyond any process ID
  }
  if (negative || value <= 0) return std::nullopt;
  return static_cast<pid_t>(value);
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

}  // namespace

Error WriteNodeFile(std::string_view path, std::string_view text) {
  if (path == "-") {
    std::string out;
    out.reserve(text.size() + 1);
    out.append(text).push_back('\n');
    platform::WriteStdout(out);
    return {};
  }
  const std::string target(path);
  const std::string tmp = target + ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error::System("open", tmp, errno);
  if (!platform::WriteAll(fd, text)) {
    const int err = errno;
    close(fd);
    return Error::System("write", tmp, err);
  }
  // Flushed before the rename: after a crash the output is the old text or
  // the new one, never an empty file.
  if (fsync(fd) != 0) {
    const int err = errno;
    close(fd);
    return Error::System("sync", tmp, err);
  }
  if (close(fd) != 0) return Error::System("close", tmp, errno);
  if (rename(tmp.c_str(), target.c_str()) != 0) return Error::System("rename", tmp + " " + target, errno);
  return {};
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
      platform::WriteStderrLine(fmt::format("Generating new nodefile {} ({})", path, stamp));
    }
    auto [it, added] = by_path.try_emplace(path);
    if (added) paths.push_back(path);
    it->second.push_back(report.get());
  }

  Channel<Error> results;
  {
    std::vector<std::jthread> tasks;
    tasks.reserve(paths.size());
    for (const std::string_view path : paths) {
      tasks.emplace_back([&results, &answer, &reports = by_path[path]] {
        for (const common::ReportTemplate* report : reports) {
          platform::Result<std::string> text = report->FillReport(answer);
          results.Send(text.has_value() ? WriteNodeFile(report->GetOutputPath(), *text) : text.error());
        }
      });
    }
    if (CollectErrors(results, conf.Reports.size())) failed = true;
  }

  if (const Error e = Warn(conf.PidFiles.Values())) {
    platform::WriteStderrLine(e.Message());
    failed = true;
  }
}

Error Warn(const std::vector<std::string>& pid_files) {
  if (pid_files.empty()) return {};
  Channel<Error> results;
  std::vector<std::jthread> tasks;
  tasks.reserve(pid_files.size());
  for (const std::string& path : pid_files) {
    tasks.emplace_back([&results, &path] { results.Send(SignalPidFile(path)); });
  }
  if (CollectErrors(results, pid_files.size())) return Error("not all signals could be sent");
  return {};
}

void RunPostUpdate(bool& failed, const std::vector<common::Cmd>& cmds) {
  if (cmds.empty()) return;
  Channel<Error> results;
  std::vector<std::jthread> tasks;
  tasks.reserve(cmds.size());
  for (const common::Cmd& cmd : cmds) {
    tasks.emplace_back([&results, &cmd] {
      platform::WriteStderrLine("Running " + cmd.Line);
      const Error run = platform::shell::Run(cmd.Path, cmd.Args);
      results.Send(run ? Error::Wrap(run, "execute cmd " + platform::Quote(cmd.Line) + ": ") : Error());
    });
  }
  if (CollectErrors(results, cmds.size())) failed = true;
}

}  // namespace tarnwatch
