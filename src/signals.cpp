#include "src/signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/base/task.h"
#include "platform/shell/run.h"

namespace tarnwatch {

namespace {

// Exit status of PID 1 when a termination signal cannot end it.
constexpr int kSignalledExitStatus = 2;

[[noreturn]] void EndBy(int sig) {
  static_cast<void>(signal(sig, SIG_DFL));
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  static_cast<void>(raise(sig));
  // Still alive: the kernel dropped it, as it does for PID 1.
  _exit(kSignalledExitStatus);
}

bool AdoptsOrphans() {
  if (getpid() == 1) return true;
  int subreaper = 0;
  return prctl(PR_GET_CHILD_SUBREAPER, &subreaper) == 0 && subreaper != 0;
}

}  // namespace

platform::Error WatchSignals() {
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGTERM);
  sigaddset(&wanted, SIGINT);
  sigaddset(&wanted, SIGHUP);
  const bool reap = AdoptsOrphans();
  if (reap) sigaddset(&wanted, SIGCHLD);
  // Blocked signals are never dropped, even for PID 1 without a handler:
  // they wait until sigwait takes them.
  if (const int rc = pthread_sigmask(SIG_BLOCK, &wanted, nullptr); rc != 0) {
    return platform::Error("block signals: " + platform::SystemReason(rc));
  }
  platform::Result<std::jthread> watcher = platform::StartThread([wanted, reap] {
    for (;;) {
      int sig = 0;
      if (sigwait(&wanted, &sig) != 0) continue;
      if (sig == SIGCHLD) {
        // Out of memory, the orphans wait for the next SIGCHLD.
        if (reap) {
          static_cast<void>(platform::CallCatching([] {
            platform::shell::ReapOrphans();
            return platform::Error();
          }));
        }
        continue;
      }
      EndBy(sig);
    }
  });
  if (!watcher.has_value()) return watcher.error();
  // It lives as long as the process, which it alone may end.
  watcher->detach();
  return {};
}

}  // namespace tarnwatch
