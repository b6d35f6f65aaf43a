/*
 * Runs the Python script server.py as a child process, once to make the certificates and once for
 * each test server. CertDir() makes the certificates on first use, in a temporary directory that a
 * global gtest environment deletes after the tests. Start() learns the server's port through a
 * pipe and hands the process to a TestServer, whose destructor ends it.
 */
#include "platform/http/test_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace platform::http::test {

namespace {

std::string ServerScript() {
  const char* dir = std::getenv("PLATFORM_HTTP_TESTDATA");  // NOLINT(concurrency-mt-unsafe)
  return std::string(dir ? dir : "testdata") + "/server.py";
}

// Starts python3 with args; its standard output goes to out_fd when given.
pid_t Spawn(const std::vector<std::string>& args, int out_fd) {
  std::vector<char*> argv;
  // posix_spawnp wants char* but does not write to the strings. The pointers borrow from args,
  // which outlives the call.
  argv.push_back(const_cast<char*>("python3"));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 loses close-on-exec, so the child keeps its standard output while the
  // pipe's own descriptors close.
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return err == 0 ? pid : -1;
}

class CertEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::string dir;
};

// gtest owns the environment and deletes it; registering it here puts it in place before the tests
// run.
CertEnvironment* const cert_environment =
    static_cast<CertEnvironment*>(::testing::AddGlobalTestEnvironment(new CertEnvironment));

}  // namespace

const std::string& CertDir() {
  std::string& dir = cert_environment->dir;
  if (dir.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "platform_http_test.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    const pid_t pid = Spawn({ServerScript(), "make-certs", tmpl}, -1);
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0)
      ADD_FAILURE() << "making certificates failed";
    // Set even when the script failed, so that later calls do not run it again.
    dir = tmpl;
  }
  return dir;
}

std::string CertPath(std::string_view file) { return CertDir() + "/" + std::string(file); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::unique_ptr<TestServer> TestServer::Start(std::string_view cert_name) {
  std::vector<std::string> args = {ServerScript(), "serve"};
  if (!cert_name.empty()) {
    args.insert(args.end(), {"--cert", CertPath(std::string(cert_name) + ".pem"), "--key",
                             CertPath(std::string(cert_name) + ".key")});
  }
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return nullptr;
  const pid_t pid = Spawn(args, pipe_fds[1]);
  // With the write end still open here, the read below would never see the end of input if the
  // child died without printing.
  close(pipe_fds[1]);
  // The server prints its port once it listens.
  std::string line;
  char c;
  while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(pipe_fds[0]);
  int port = 0;
  // Leaves port at 0 when the line is empty or no number, which the next check takes as a failed
  // start.
  std::from_chars(line.data(), line.data() + line.size(), port);
  if (pid < 0 || port <= 0) {
    ADD_FAILURE() << "test server did not start";
    // kill(-1) would signal every process this user may signal.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return nullptr;
  }
  return std::unique_ptr<TestServer>(new TestServer(pid, port, !cert_name.empty()));
}

TestServer::~TestServer() {
  kill(pid_, SIGKILL);
  // Reaps the child, which would otherwise stay a zombie until the tests exit.
  waitpid(pid_, nullptr, 0);
}

std::string TestServer::URL(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace platform::http::test
