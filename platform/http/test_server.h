#pragma once

// The servers and certificates that the tests of platform/http run against:
// testdata/server.py, started on a free port of 127.0.0.1.

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace platform::http::test {

// A directory holding certificates made for this run of the tests: ca.pem
// signed server.pem (for 127.0.0.1 and localhost) and wrong-name.pem (for
// other.example only); other-ca.pem signed nothing. Each .pem has its .key.
const std::string& CertDir();
std::string CertPath(std::string_view file);

std::string ReadFile(const std::string& path);

class TestServer {
 public:
  // A plain HTTP server, or an HTTPS one with the certificate and key named
  // in CertDir().
  static std::unique_ptr<TestServer> Start(std::string_view cert_name = "");
  ~TestServer();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path, or https.
  std::string URL(std::string_view path) const;

 private:
  TestServer(pid_t pid, int port, bool tls) : pid_(pid), port_(port), tls_(tls) {}

  pid_t pid_;
  int port_;
  bool tls_;
};

}  // namespace platform::http::test
