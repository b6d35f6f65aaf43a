/*
 * Runs the output, signal and command steps of an update against real files, FIFOs, devices and
 * child processes, and checks both the result and what is left behind. Warn, RunTemplating and
 * RunPostUpdate write their details on standard error, so their tests capture that descriptor
 * around the call and examine the text afterwards. Where several tasks report at once, the checks
 * search for single lines, as the finishing order is not fixed.
 */
#include "src/update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "src/common/report.h"
#include "tests/support/test_support.h"

namespace tarnwatch {
namespace {

using testsupport::CaptureFd;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(WriteNodeFileTest, WritesThroughTemporaryFile) {
  TempDir dir;
  const std::string out = dir / "out.cfg";
  WriteFile(out, "old");
  ASSERT_FALSE(WriteNodeFile(out, "new text\n").Failed());
  EXPECT_EQ(ReadFile(out), "new text\n");
  EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // The umask can be read only by setting it, so it is set to 0 and put back at once. With a umask
  // of 022 the expected mode is 0644, with 077 it is 0600.
  EXPECT_EQ(
      st.st_mode & 0777, 0644u & ~[] {
        const mode_t m = umask(0);
        umask(m);
        return m;
      }());
}

TEST(WriteNodeFileTest, StaleTemporaryFileIsCutAndKeepsItsMode) {
  TempDir dir;
  const std::string out = dir / "out.cfg";
  WriteFile(out + ".tmp", "a much longer stale text from an earlier failure");
  ASSERT_EQ(chmod((out + ".tmp").c_str(), 0600), 0);
  ASSERT_FALSE(WriteNodeFile(out, "short").Failed());
  EXPECT_EQ(ReadFile(out), "short");
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // The mode given to open applies only to a file it creates, so the stale file keeps 0600 and the
  // rename carries that to the output. Without O_TRUNC the tail of the longer text would follow
  // "short".
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteNodeFileTest, FailuresNameTheFilesAndLeaveNoTemporaryFile) {
  TempDir dir;
  const std::string missing = dir / "no/such/dir/out";
  EXPECT_EQ(WriteNodeFile(missing, "x").Message(), "open " + missing + ".tmp: no such file or directory");

  // A directory in the output's place: the rename fails and the temporary
  // file is removed.
  const std::string blocked = dir / "blocked";
  std::filesystem::create_directories(blocked + "/inside");
  EXPECT_EQ(WriteNodeFile(blocked, "x").Message(),
            "rename " + blocked + ".tmp " + blocked + ": is a directory");
  EXPECT_FALSE(std::filesystem::exists(blocked + ".tmp"));
}

TEST(WriteNodeFileTest, NothingPlantedAtTheTemporaryPathIsFollowed) {
  TempDir dir;
  const std::string out = dir / "out.cfg";
  const std::string victim = dir / "victim";
  WriteFile(out, "old");
  WriteFile(victim, "precious");
  ASSERT_EQ(symlink(victim.c_str(), (out + ".tmp").c_str()), 0);
  // O_NOFOLLOW turns the link into ELOOP at the open, before any step that unlinks the temporary
  // path, so the link, its target and the old output all stay.
  EXPECT_EQ(WriteNodeFile(out, "new").Message(), "open " + out + ".tmp: too many levels of symbolic links");
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_EQ(ReadFile(out), "old");
  EXPECT_TRUE(std::filesystem::is_symlink(out + ".tmp")) << "somebody else's link is left alone";

  // A FIFO there must neither block the write nor be renamed into place.
  const std::string other = dir / "other.cfg";
  WriteFile(other, "old");
  ASSERT_EQ(mkfifo((other + ".tmp").c_str(), 0600), 0);
  // Opening a FIFO for writing with O_NONBLOCK fails with ENXIO when nobody reads it, so this
  // write ends at the open and not at the regular file check.
  EXPECT_EQ(WriteNodeFile(other, "new").Message(), "open " + other + ".tmp: no such device or address");
  EXPECT_EQ(ReadFile(other), "old");
}

TEST(WriteNodeFileTest, DevicesAndFifosAreWrittenInPlace) {
  ASSERT_FALSE(WriteNodeFile("/dev/null", "discarded").Failed());
  struct stat st {};
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null must stay a device";
  EXPECT_FALSE(std::filesystem::exists("/dev/null.tmp"));

  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Without a reader the write fails at once instead of waiting for one.
  EXPECT_EQ(WriteNodeFile(fifo, "x").Message(), "open " + fifo + ": no such device or address");
  // The reader must be open before the write, and O_NONBLOCK lets this open return with no writer
  // yet.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_FALSE(WriteNodeFile(fifo, "through the pipe\n").Failed());
  char buf[64] = {};
  // The 17 bytes fit in the pipe's buffer, so one thread can write first and read afterwards. The
  // zeroed buffer ends them for the string comparison.
  EXPECT_EQ(read(reader, buf, sizeof buf), 17);
  EXPECT_STREQ(buf, "through the pipe\n");
  close(reader);
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(std::filesystem::exists(fifo + ".tmp"));
}

TEST(WriteNodeFileTest, StandardOutputGetsTextAndLineEnd) {
  std::string written;
  {
    CaptureFd out(STDOUT_FILENO);
    ASSERT_FALSE(WriteNodeFile("-", "#BEGIN\nx\n#END").Failed());
    written = out.Text();
  }
  EXPECT_EQ(written, "#BEGIN\nx\n#END\n");

  // A failed write to standard output is a failure like any other.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  // The real standard output is kept aside and put back before the check, because a failing check
  // prints there.
  const int saved = dup(STDOUT_FILENO);
  dup2(full, STDOUT_FILENO);
  const platform::Error e = WriteNodeFile("-", "x");
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(full);
  EXPECT_EQ(e.Message(), "write /dev/stdout: no space left on device");
}

// A child that waits to be signalled; Reap tells which signal ended it.
class Child {
 public:
  Child() {
    pid_ = fork();
    if (pid_ == 0) {
      // At its default action SIGHUP ends the child inside pause. _exit keeps the child from
      // running the test program's exit handlers.
      pause();
      _exit(0);
    }
  }
  // Ends a child that the test did not reap, such as one whose PID file was refused. After a reap
  // the PID may belong to another process, so it is not signalled again.
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      Reap();
    }
  }
  pid_t pid() const { return pid_; }
  // Waits until the child has ended, so a signal that ends it must already have been sent. A
  // normal exit gives -1.
  int Reap() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

TEST(WarnTest, PidFileForms) {
  struct Case {
    std::string content;  // {pid} stands for a live child's process ID
    bool signalled;
  };
  // One line end and a leading plus are accepted. 0 and -1 must not reach kill, where they mean
  // the caller's process group and every process it may signal. 4294967297 is 2^32 + 1 and would
  // become 1 if cut to 32 bits.
  const Case cases[] = {
      {"{pid}", true},
      {"{pid}\n", true},
      {"{pid}\r\n", true},
      {"+{pid}", true},
      {"{pid}\n\n", false},
      {" {pid}", false},
      {"{pid} ", false},
      {"", false},
      {"+", false},
      {"0", false},
      {"-1", false},
      {"12x", false},
      {"99999999999999999999", false},
      {"4294967297", false},
  };
  TempDir dir;
  const std::string path = dir / "app.pid";
  for (const Case& c : cases) {
    Child child;
    std::string content = c.content;
    if (const size_t at = content.find("{pid}"); at != std::string::npos) {
      content.replace(at, 5, std::to_string(child.pid()));
    }
    WriteFile(path, content);
    std::string errors;
    platform::Error result;
    {
      CaptureFd err(STDERR_FILENO);
      result = Warn({path});
      errors = err.Text();
    }
    if (c.signalled) {
      EXPECT_FALSE(result.Failed()) << c.content;
      EXPECT_EQ(errors, "") << c.content;
      EXPECT_EQ(child.Reap(), SIGHUP) << c.content;
    } else {
      EXPECT_EQ(result.Message(), "not all signals could be sent") << c.content;
      EXPECT_EQ(errors, "PID conversion failed for file " + path + "\n") << c.content;
    }
  }
}

TEST(WarnTest, MissingFileAndEndedProcess) {
  TempDir dir;
  Child good;
  const std::string good_file = dir / "good.pid";
  WriteFile(good_file, std::to_string(good.pid()));
  const std::string missing = dir / "missing.pid";

  pid_t ended = fork();
  if (ended == 0) _exit(0);
  // Until it is reaped, an ended child still takes signals without error; after this, kill fails
  // with ESRCH.
  waitpid(ended, nullptr, 0);
  const std::string ended_file = dir / "ended.pid";
  WriteFile(ended_file, std::to_string(ended));

  std::string errors;
  platform::Error result;
  {
    CaptureFd err(STDERR_FILENO);
    result = Warn({good_file, missing, ended_file});
    errors = err.Text();
  }
  EXPECT_EQ(result.Message(), "not all signals could be sent");
  EXPECT_EQ(good.Reap(), SIGHUP);
  // One line per failed file, in the order the tasks finish.
  EXPECT_NE(errors.find("open " + missing + ": no such file or directory\n"), std::string::npos) << errors;
  // The message carries the errno number, not its text: 3 is ESRCH.
  EXPECT_NE(errors.find("signal error to pid " + std::to_string(ended) + " in " + ended_file + ": 3\n"),
            std::string::npos)
      << errors;
  // Two failed files give two lines; the summary is in the result and not on standard error.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;

  EXPECT_FALSE(Warn({}).Failed()) << "no PID file, nothing to do";
}

TEST(RunPostUpdateTest, FailuresAreReportedAndOutputDiscarded) {
  TempDir dir;
  const std::string not_executable = dir / "script.sh";
  WriteFile(not_executable, "#!/bin/sh\nexit 0\n");
  // The first field is the text shown in messages, the other two are what runs. $$ is the shell's
  // own PID, so the second command kills itself.
  const std::vector<common::Cmd> cmds = {
      {"sh -c 'exit 2'", "/bin/sh", {"-c", "exit 2"}},
      {"sh -c 'kill -9 $$'", "/bin/sh", {"-c", "kill -9 $$"}},
      {"script.sh", not_executable, {}},
      {"echo hello", "/bin/sh", {"-c", "echo hello; echo oops >&2"}},
  };
  bool failed = false;
  std::string errors;
  std::string output;
  {
    CaptureFd out(STDOUT_FILENO);
    CaptureFd err(STDERR_FILENO);
    RunPostUpdate(failed, cmds);
    errors = err.Text();
    output = out.Text();
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(output, "");
  for (const std::string_view line : {
           std::string_view("Running sh -c 'exit 2'\n"),
           std::string_view("Running echo hello\n"),
           std::string_view("execute cmd \"sh -c 'exit 2'\": exit status 2\n"),
           std::string_view("execute cmd \"sh -c 'kill -9 $$'\": signal: killed\n"),
       }) {
    // The commands run at once, so the order of these lines varies and each is searched for alone.
    EXPECT_NE(errors.find(line), std::string::npos) << line << " in:\n" << errors;
  }
  EXPECT_NE(errors.find("execute cmd \"script.sh\": fork/exec " + not_executable + ": permission denied\n"),
            std::string::npos)
      << errors;
  // The shown command line leaves out "oops", so finding it would mean that the command's standard
  // error came through.
  EXPECT_EQ(errors.find("oops"), std::string::npos) << errors;

  bool untouched = false;
  RunPostUpdate(untouched, {{"true", "/bin/true", {}}});
  EXPECT_FALSE(untouched);
}

}  // namespace
}  // namespace tarnwatch

namespace tarnwatch {
namespace {

// Two outputs with one path are written one after the other, in their
// order, never into one temporary file at once.
TEST(RunTemplatingTest, OutputsSharingAPathAreWrittenInOrder) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "first.tpl", "{{range .List}}first {{.Name}}{{end}}");
  testsupport::WriteFile(dir / "second.tpl", "{{range .List}}second {{.Name}}{{end}}");
  common::GenericConf conf("tarnwatch test");
  const std::string out = dir / "out.cfg";
  // Repeated rounds give a bad interleaving more chances to show. The round number is in the node
  // name, so text left from an earlier round cannot pass: round 3 must give "second g3".
  for (int round = 0; round < 20; ++round) {
    conf.Reports = {common::InitReportTemplate(dir / "first.tpl", out).value(),
                    common::InitReportTemplate(dir / "second.tpl", out).value(),
                    common::InitReportTemplate(dir / "first.tpl", dir / "other.cfg").value()};
    common::Groups answer;
    answer.AddNode("g" + std::to_string(round));
    bool failed = false;
    std::string errors;
    {
      testsupport::CaptureFd err(STDERR_FILENO);
      RunTemplating(failed, conf, answer);
      errors = err.Text();
    }
    ASSERT_FALSE(failed) << errors;
    EXPECT_EQ(testsupport::ReadFile(out), "second g" + std::to_string(round));
    EXPECT_EQ(testsupport::ReadFile(dir / "other.cfg"), "first g" + std::to_string(round));
    // The progress lines come in the order of the outputs.
    const size_t a = errors.find("Generating new nodefile " + out + " (");
    const size_t b = errors.find("Generating new nodefile " + out + " (", a + 1);
    const size_t c = errors.find("Generating new nodefile " + (dir / "other.cfg") + " (");
    // A missing third line would give npos, the largest value, and pass b < c, hence the last
    // test.
    EXPECT_TRUE(a < b && b < c && c != std::string::npos) << errors;
  }
}

}  // namespace
}  // namespace tarnwatch
