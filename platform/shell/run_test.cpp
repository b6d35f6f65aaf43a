/*
 * Starts real programs, mostly short /bin/sh scripts, and compares the error text or output that
 * comes back. Sh wraps Run for scripts, so a check made inside the child reports through its exit
 * status and an empty message means success. Several tests first change state of this process,
 * such as signal handling, standard streams or the subreaper flag, to prove that it does not leak
 * into the child, and then restore it. Others run many children at once to show that each caller
 * receives the status of its own child.
 */
#include "platform/shell/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace platform::shell {
namespace {

namespace fs = std::filesystem;

// The "sh" after the script becomes $0, so args start at $1 in the script.
Error Sh(const std::string& script, std::vector<std::string> args = {}) {
  args.insert(args.begin(), {"-c", script, "sh"});
  return Run("/bin/sh", args);
}

TEST(OutputTest, CollectsTheOutputWithinItsLimits) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::string script;
    Duration timeout;
    size_t max_output;
    std::string want;        // the output, when it succeeds
    std::string want_error;  // empty: it succeeds
  };
  // In the case with "sleep 30 & printf x" the shell ends at once, but the sleep keeps the write
  // end of the pipe open. End of file does not come, and the time-out has to end the call. The
  // failing program shows that output already written is dropped in favour of the error.
  const std::vector<Case> cases = {
      {"the whole output", "printf 'line one\\nline two'", std::chrono::seconds(10), 100,
       "line one\nline two", ""},
      {"nothing written", "true", std::chrono::seconds(10), 100, "", ""},
      {"a failing program", "printf partial; exit 4", std::chrono::seconds(10), 100, "", "exit status 4"},
      {"too slow: killed", "sleep 30", milliseconds(200), 100, "", "timed out after 200ms"},
      {"too much: killed", "yes SECRET-OUTPUT", std::chrono::seconds(10), 4096, "",
       "output exceeds 4096 bytes"},
      {"a child holding the pipe does not stop the time-out", "sleep 30 & printf x", milliseconds(300), 100,
       "", "timed out after 300ms"},
      {"the children are killed with it", "sleep 30 & echo $! >&2; sleep 30", milliseconds(300), 100, "",
       "timed out after 300ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> args = {"-c", c.script};
    Result<std::string> got = Output("/bin/sh", args, c.timeout, c.max_output);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.want_error);
    }
  }
  // Nothing was started here, so the error comes from the spawn and not from a wait status.
  Result<std::string> missing = Output("/nonexistent/program", {}, std::chrono::seconds(1), 10);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "fork/exec /nonexistent/program: no such file or directory");
}

TEST(RunTest, StatusAndSignals) {
  struct Case {
    std::string script, error;
  };
  // $$ is the shell's own process ID, so each kill ends the very child that Run waits for.
  const Case cases[] = {
      {"exit 0", ""},
      {"exit 2", "exit status 2"},
      {"exit 255", "exit status 255"},
      {"kill -KILL $$", "signal: killed"},
      {"kill -TERM $$", "signal: terminated"},
      {"kill -HUP $$", "signal: hangup"},
  };
  for (const Case& c : cases) EXPECT_EQ(Sh(c.script).Message(), c.error) << c.script;
}

TEST(RunTest, WhatTheChildGets) {
  struct Case {
    std::string what, script;
    std::vector<std::string> args = {};
  };
  // Each script exits 0 only if the child sees what it should. In the streams case, "! read x"
  // succeeds because reading /dev/null meets end of file at once. In the program word case, tr
  // turns the zero bytes between the arguments into '|' so that the pattern can match them.
  const Case cases[] = {
      {"the arguments",
       R"sh([ $# = 3 ] && [ "$1" = "a b" ] && [ -z "$2" ] && [ "$3" = '$x' ])sh",
       {"a b", "", "$x"}},
      {"the path as program word",
       R"sh(case "$(tr '\0' '|' < /proc/$$/cmdline)" in /bin/sh\|-c\|*) exit 0;; esac; exit 1)sh"},
      {"/dev/null as standard streams",
       R"sh(for fd in 0 1 2; do [ "$(readlink /proc/$$/fd/$fd)" = /dev/null ] || exit 1; done; ! read x)sh"},
      {"the environment", R"sh([ "$RUN_TEST_MARK" = "a b" ])sh"},
      {"the working directory", R"sh([ "$(pwd -P)" = "$1" ])sh", {fs::current_path().string()}},
  };
  ::setenv("RUN_TEST_MARK", "a b", 1);  // NOLINT(concurrency-mt-unsafe)
  for (const Case& c : cases) EXPECT_EQ(Sh(c.script, c.args).Message(), "") << c.what;
  ::unsetenv("RUN_TEST_MARK");  // NOLINT(concurrency-mt-unsafe)
}

TEST(RunTest, ChildSignalsStartAtDefault) {
  // This thread blocks and ignores SIGTERM; the child must still die of it.
  sigset_t term, old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // The signal mask belongs to the thread and the ignored action to the process, and a child would
  // inherit both. If either got through, the kill would not end the shell and the result would be
  // "exit status 3".
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old_mask), 0);
  struct sigaction ignore = {}, old_action;
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGTERM, &ignore, &old_action), 0);

  const Error err = Sh("kill -TERM $$; exit 3");

  // Both settings are restored before the check, so later tests start with the usual handling of
  // SIGTERM.
  sigaction(SIGTERM, &old_action, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  EXPECT_EQ(err.Message(), "signal: terminated");
}

TEST(RunTest, ChildOutputIsDiscarded) {
  char name[] = "/tmp/run-test-out-XXXXXX";
  // The file is unlinked next but lives on through its descriptor, so nothing is left behind in
  // /tmp.
  const int capture = ::mkstemp(name);
  ASSERT_GE(capture, 0);
  ::unlink(name);
  const int saved_out = ::dup(STDOUT_FILENO), saved_err = ::dup(STDERR_FILENO);
  ::dup2(capture, STDOUT_FILENO);
  ::dup2(capture, STDERR_FILENO);

  // For the length of this call, descriptors 1 and 2 of this process are the capture file. A child
  // that inherited them would leave "out" and "err" with their newlines there, 8 bytes in all.
  const Error err = Sh("echo out && echo err >&2");

  ::dup2(saved_out, STDOUT_FILENO);
  ::dup2(saved_err, STDERR_FILENO);
  ::close(saved_out);
  ::close(saved_err);
  // The real streams are back by now, so a failing check prints to them and not into the capture
  // file.
  struct stat st;
  ASSERT_EQ(::fstat(capture, &st), 0);
  ::close(capture);
  EXPECT_EQ(err.Message(), "");
  EXPECT_EQ(st.st_size, 0);
}

TEST(RunTest, NoDescriptorLeaksIntoChild) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately without O_CLOEXEC
  // The numbers are fixed in the script text, and the shell looks for them among its own
  // descriptors.
  const std::string script = "[ ! -e /proc/$$/fd/" + std::to_string(fds[0]) + " ] && [ ! -e /proc/$$/fd/" +
                             std::to_string(fds[1]) + " ]";
  EXPECT_EQ(Sh(script).Message(), "");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(RunTest, StartFailures) {
  std::string templ = (fs::temp_directory_path() / "run-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(templ.data()), nullptr);
  const fs::path dir = templ;
  const auto make = [&](const std::string& name, const std::string& text, mode_t mode) {
    // The stream closes at the end of this statement; executing a file still open for writing
    // would fail with "text file busy" instead of the expected reason.
    std::ofstream(dir / name) << text;
    ::chmod((dir / name).c_str(), mode);
    return (dir / name).string();
  };
  struct Case {
    std::string path, reason;
  };
  // The file "no-interpreter" exists, but the kernel reports the missing interpreter of its first
  // line with the same error as a missing file. The garbage file shows that a text without such a
  // line is not handed to a shell.
  const Case cases[] = {
      {(dir / "missing").string(), "no such file or directory"},
      {make("not-executable", "#!/bin/sh\n", 0644), "permission denied"},
      {dir.string(), "permission denied"},
      {make("garbage", "garbage\n", 0755), "exec format error"},
      {make("no-interpreter", "#!/nonexistent/sh\n", 0755), "no such file or directory"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell::Run(c.path, {}).Message(), "fork/exec " + c.path + ": " + c.reason);
  fs::remove_all(dir);
}

TEST(RunTest, ConcurrentRunsEachGetTheirOwnStatus) {
  constexpr int kRuns = 16;
  // Sized in advance so that each thread writes only its own element and needs no lock.
  std::vector<std::string> results(kRuns);
  {
    // The threads join when this block ends, so the results are complete before they are read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kRuns; ++i) {
      // Later starters end first, so a wait for the wrong child would show.
      const int hundredths = kRuns - i;
      // Run 0 sleeps 0.16 s and exits with 1, run 15 sleeps 0.01 s and exits with 16. The added
      // zero keeps 9 hundredths as "0.09" and not "0.9".
      const std::string script = std::string("sleep 0.") + (hundredths < 10 ? "0" : "") +
                                 std::to_string(hundredths) + "; exit " + std::to_string(i + 1);
      threads.emplace_back([i, script, &results] { results[i] = Sh(script).Message(); });
    }
  }
  for (int i = 0; i < kRuns; ++i) EXPECT_EQ(results[i], "exit status " + std::to_string(i + 1));
}

// A process that adopts orphans reaps them while commands run, and never
// takes the status of a child that Run waits for.
TEST(ReapOrphansTest, ReapsOrphansButNeverOwnChildren) {
  // As a subreaper, this process becomes the parent of the sleeps whose shells have ended.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  std::atomic<bool> done = false;
  // Calls ReapOrphans without pause to raise the chance of hitting the moments when a child starts
  // or ends.
  std::jthread reaper([&done] {
    while (!done) ReapOrphans();
  });
  std::atomic<int> wrong = 0;
  {
    std::vector<std::jthread> runners;
    runners.reserve(4);
    for (int t = 0; t < 4; ++t) {
      // Four threads with 25 runs each leave up to 100 orphans. If the reaper took the status of a
      // shell, Run would report a failed wait instead of "exit status 3", and the run would count
      // as wrong.
      runners.emplace_back([&wrong] {
        for (int i = 0; i < 25; ++i) {
          // The background sleep outlives its shell and is adopted by us.
          if (Sh("sleep 0.01 & exit 3").Message() != "exit status 3") ++wrong;
        }
      });
    }
  }
  EXPECT_EQ(wrong, 0);
  // Every orphan ends soon and is reaped: no child, live or zombie, is left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  siginfo_t info{};
  // WNOWAIT only looks and leaves the reaping to the reaper thread. The call returns 0 while a
  // child exists, running or ended, and fails with ECHILD once there is none; the deadline bounds
  // the loop if one stays.
  while (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // errno is per thread, so the calls of the reaper thread do not disturb the value left by
  // waitid.
  EXPECT_EQ(errno, ECHILD) << "a child is left";
  // Set only now, since the loop above depends on the reaper still running.
  done = true;
  reaper.join();
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(RunTest, DescribeWaitStatus) {
  struct Case {
    int status;
    std::string text;
  };
  // W_EXITCODE puts the exit code in the second byte and the signal in the low bits: code 1 gives
  // 256, SIGKILL gives 9, and SIGSEGV with the core flag gives 11 + 128 = 139. Signals 34 and 64
  // lie past the table of 32 names and are shown by number.
  const Case cases[] = {
      {W_EXITCODE(0, 0), "exit status 0"},
      {W_EXITCODE(1, 0), "exit status 1"},
      {W_EXITCODE(255, 0), "exit status 255"},
      {W_EXITCODE(0, SIGHUP), "signal: hangup"},
      {W_EXITCODE(0, SIGKILL), "signal: killed"},
      {W_EXITCODE(0, SIGTERM), "signal: terminated"},
      {W_EXITCODE(0, SIGPIPE), "signal: broken pipe"},
      {W_EXITCODE(0, SIGUSR1), "signal: user defined signal 1"},
      {W_EXITCODE(0, SIGSYS), "signal: bad system call"},
      {W_EXITCODE(0, SIGSEGV) | WCOREFLAG, "signal: segmentation fault (core dumped)"},
      {W_EXITCODE(0, SIGQUIT) | WCOREFLAG, "signal: quit (core dumped)"},
      {W_EXITCODE(0, 34), "signal: signal 34"},
      {W_EXITCODE(0, 64), "signal: signal 64"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeWaitStatus(c.status), c.text) << c.status;
}

}  // namespace
}  // namespace platform::shell
