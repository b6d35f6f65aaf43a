#include "platform/shell/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/base/file.h"

namespace platform::shell {

namespace {

// Go's names of the Linux signals (syscall.Signal.String), by number.
constexpr std::array<std::string_view, 32> kSignalNames = {
    "",
    "hangup",
    "interrupt",
    "quit",
    "illegal instruction",
    "trace/breakpoint trap",
    "aborted",
    "bus error",
    "floating point exception",
    "killed",
    "user defined signal 1",
    "segmentation fault",
    "user defined signal 2",
    "broken pipe",
    "alarm clock",
    "terminated",
    "stack fault",
    "child exited",
    "continued",
    "stopped (signal)",
    "stopped",
    "stopped (tty input)",
    "stopped (tty output)",
    "urgent I/O condition",
    "CPU time limit exceeded",
    "file size limit exceeded",
    "virtual timer expired",
    "profiling timer expired",
    "window changed",
    "I/O possible",
    "power failure",
    "bad system call",
};

std::string SignalName(int sig) {
  if (sig > 0 && static_cast<size_t>(sig) < kSignalNames.size()) return std::string(kSignalNames[sig]);
  return "signal " + std::to_string(sig);
}

// The posix_spawn settings for one child; released when it goes out of scope.
class SpawnSettings {
 public:
  // streams[i] becomes the child's descriptor i; -1 leaves this process's.
  // own_group puts the child at the head of a new process group.
  SpawnSettings(std::array<int, 3> streams, bool own_group) {
    posix_spawn_file_actions_init(&actions_);
    for (int fd = 0; fd <= 2; ++fd) {
      if (streams[fd] >= 0) posix_spawn_file_actions_adddup2(&actions_, streams[fd], fd);
    }
    // Descriptors that some library opened without O_CLOEXEC must not
    // reach the child either.
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);

    // The caller's thread may block or ignore signals it handles itself; the
    // child starts clean.
    posix_spawnattr_init(&attr_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group) {
      posix_spawnattr_setpgroup(&attr_, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr_, flags);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
  ~SpawnSettings() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Starts the child with the given standard streams (see SpawnSettings).
// Returns 0 and sets pid, or returns the error number of the failure.
int Spawn(const std::string& path, std::span<const std::string> args, std::array<int, 3> streams,
          bool own_group, pid_t& pid) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const SpawnSettings settings(streams, own_group);
  return posix_spawn(&pid, path.c_str(), settings.actions(), settings.attr(), argv.data(), environ);
}

// The children that Run started and has not reaped yet. ReapOrphans leaves
// them alone; the lock also keeps it from looking at a child between its
// start and its entry here.
std::mutex own_children_mu;
std::unordered_set<pid_t> own_children;

// The process IDs of this process's children, from the kernel's list of
// each thread's children (children are listed under the thread that made
// them). listed is false when no list could be read.
std::vector<pid_t> ListChildren(bool& listed) {
  std::vector<pid_t> children;
  listed = false;
  // The list gives process IDs as the namespace of the /proc mount sees
  // them: useless when that is not ours (a PID namespace without its own
  // /proc).
  char self[32] = {};
  if (::readlink("/proc/self", self, sizeof self - 1) < 0 || std::to_string(::getpid()) != self) {
    return children;
  }
  std::error_code failed;
  for (std::filesystem::directory_iterator task("/proc/self/task", failed), end; !failed && task != end;
       task.increment(failed)) {
    const Result<std::string> text = ReadFile(task->path().string() + "/children");
    if (!text.has_value()) continue;
    listed = true;
    const char* at = text->data();
    const char* stop = at + text->size();
    while (at < stop) {
      pid_t pid = 0;
      const auto [next, ec] = std::from_chars(at, stop, pid);
      if (ec == std::errc()) children.push_back(pid);
      at = next + 1;  // past the blank after each number
    }
  }
  return children;
}

// Waits for a child that Run or Output started, then forgets it.
Error Wait(pid_t pid) {
  int status;
  int waited;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  const int wait_err = errno;
  {
    const std::lock_guard lock(own_children_mu);
    own_children.erase(pid);
  }
  if (waited < 0) return Error("wait: " + SystemReason(wait_err));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Error();
  return Error(DescribeWaitStatus(status));
}

}  // namespace

void ReapOrphans() {
  const std::lock_guard lock(own_children_mu);
  bool listed = false;
  const std::vector<pid_t> children = ListChildren(listed);
  if (listed) {
    for (const pid_t pid : children) {
      if (!own_children.contains(pid)) ::waitpid(pid, nullptr, WNOHANG);
    }
    return;
  }
  // Without the list (a kernel built without it): look at the children that
  // have ended, one at a time, without reaping, and reap each that is not
  // ours. A child of ours that has ended stops the search until Run has
  // reaped it; its own end signals SIGCHLD no more, but the next orphan's does.
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
    if (own_children.contains(info.si_pid)) return;
    ::waitpid(info.si_pid, nullptr, WNOHANG);
  }
}

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  std::string text = "signal: " + SignalName(WTERMSIG(status));
  if (WCOREDUMP(status)) text += " (core dumped)";
  return text;
}

Error Run(const std::string& path, std::span<const std::string> args) {
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return Error::System("open", "/dev/null", errno);
  pid_t pid;
  int rc;
  {
    const std::lock_guard lock(own_children_mu);
    rc = Spawn(path, args, {null_fd, null_fd, null_fd}, false, pid);
    if (rc == 0) own_children.insert(pid);
  }
  ::close(null_fd);
  if (rc != 0) return Error::System("fork/exec", path, rc);
  return Wait(pid);
}

Result<std::string> Output(const std::string& path, std::span<const std::string> args, Duration timeout,
                           size_t max_output) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Fail(Error("pipe: " + SystemReason(errno)));
  pid_t pid;
  int rc;
  {
    const std::lock_guard lock(own_children_mu);
    // A group of its own, so that whatever it started goes when it is
    // killed, instead of holding the pipe open.
    rc = Spawn(path, args, {-1, pipe_fds[1], -1}, true, pid);
    if (rc == 0) own_children.insert(pid);
  }
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return Fail(Error::System("fork/exec", path, rc));
  }

  std::string output;
  std::string failure;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      failure = "timed out after " + FormatDuration(timeout);
      break;
    }
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 60'000)));
    if (ready < 0 && errno != EINTR) {
      failure = "poll: " + SystemReason(errno);
      break;
    }
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      failure = "read: " + SystemReason(errno);
      break;
    }
    if (output.size() + static_cast<size_t>(n) > max_output) {
      failure = "output exceeds " + std::to_string(max_output) + " bytes";
      break;
    }
    output.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (!failure.empty()) {
    ::kill(-pid, SIGKILL);
    (void)Wait(pid);
    return Fail(Error(failure));
  }
  if (Error err = Wait(pid); err.Failed()) return Fail(err);
  return output;
}

}  // namespace platform::shell
