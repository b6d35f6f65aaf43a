#include "platform/http/client.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/http/test_server.h"
#include "platform/json/decode.h"

// Host names under slow-lookup.test take five seconds to look up (and are
// then not found); every other name is looked up as usual. libcurl looks up
// names with this function, in a thread of its own.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  using Function = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node != nullptr && std::string_view(node).ends_with(".slow-lookup.test")) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
  }
  return real(node, service, hints, res);
}

namespace platform::http {
namespace {

using test::CertDir;
using test::CertPath;
using test::ReadFile;
using test::TestServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// What /echo reports about the request it received.
struct Echo {
  std::string method;
  std::string body;
  std::vector<std::vector<std::string>> headers;  // [name, value] as received

  static constexpr auto kJsonFields =
      json::Fields(json::Field("method", &Echo::method), json::Field("body", &Echo::body),
                   json::Field("headers", &Echo::headers));

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& h : headers) names.push_back(h.at(0));
    return names;
  }
  std::string Get(std::string_view name) const {
    for (const auto& h : headers) {
      if (h.at(0) == name) return h.at(1);
    }
    return "<none>";
  }
};

// Options that trust the authority of ca_file, or the system's.
ClientOptions Trusting(const std::optional<std::string>& ca_file) {
  ClientOptions options;
  if (ca_file) {
    Result<TrustStore> trust = TrustStore::FromPEM(ReadFile(CertPath(*ca_file)));
    EXPECT_TRUE(trust.has_value());
    options.trust = *trust;
  }
  return options;
}

Client NewClient(ClientOptions options) {
  Result<Client> client = Client::Create(std::move(options));
  EXPECT_TRUE(client.has_value()) << client.error().Message();
  return std::move(*client);
}

Client NewClient(const std::optional<std::string>& ca_file = "ca.pem") {
  return NewClient(Trusting(ca_file));
}

Request Get(const std::string& url) {
  Result<Request> request = NewRequest("GET", url);
  EXPECT_TRUE(request.has_value()) << request.error().Message();
  return std::move(*request);
}

// The body of a successful exchange.
std::string BodyOf(Client& client, const Request& request) {
  Result<Response> response = client.Do(request);
  if (!response) return "error: " + response.error().Message();
  return response->body;
}

Echo EchoOf(Client& client, const Request& request) {
  Echo echo;
  std::string body = BodyOf(client, request);
  EXPECT_FALSE(json::Decode(body, echo).Failed()) << body;
  return echo;
}

// A port on which nothing listens.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  close(fd);
  return ntohs(address.sin_port);
}

// A server that takes connections into its backlog but never reads from
// them: a TLS handshake with it never ends.
class SilentListener {
 public:
  SilentListener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener() { close(fd_); }

  std::string URL(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  int fd_;
  int port_ = 0;
};

// Sets and unsets environment variables, and puts back their values when
// it goes. Only for a test that is alone in the process: no other thread
// may read the environment meanwhile (the tests that leave a host lookup
// running behind them come later).
class ScopedEnv {
 public:
  // A variable without value is unset.
  using Values = std::vector<std::pair<std::string, std::optional<std::string>>>;

  explicit ScopedEnv(const Values& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      Put(name, value);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Put(it->first, it->second);
  }

 private:
  static void Put(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    } else {
      unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
    }
  }

  Values saved_;
};

class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    http_ = TestServer::Start().release();
    https_ = TestServer::Start("server").release();
  }
  static void TearDownTestSuite() {
    delete http_;
    delete https_;
  }

  static TestServer* http_;
  static TestServer* https_;
};

TestServer* ClientTest::http_ = nullptr;
TestServer* ClientTest::https_ = nullptr;

TEST_F(ClientTest, VerifiesServersAgainstItsTrustStoreOnly) {
  std::unique_ptr<TestServer> wrong_name = TestServer::Start("wrong-name");
  struct Case {
    const char* what;
    std::optional<std::string> ca_file;
    TestServer* server;
    const char* error;  // empty when the request goes through
  };
  const Case cases[] = {
      {"server signed by the trusted authority", "ca.pem", https_, ""},
      {"authority that did not sign the server", "other-ca.pem", https_, "SSL certificate problem"},
      {"certificate for another host name", "ca.pem", wrong_name.get(), "127.0.0.1"},
      {"the system's authorities", std::nullopt, https_, "SSL certificate problem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client client = NewClient(c.ca_file);
    Request request = Get(c.server->URL("/echo"));
    request.header.Set("Authorization", "bearer s3cret-token");
    Result<Response> response = client.Do(request);
    if (*c.error == '\0') {
      ASSERT_TRUE(response.has_value()) << response.error().Message();
      EXPECT_EQ(response->status_code, 200);
      continue;
    }
    ASSERT_FALSE(response.has_value());
    const std::string& message = response.error().Message();
    EXPECT_THAT(message, StartsWith("Get \"" + c.server->URL("/echo") + "\": "));
    EXPECT_THAT(message, HasSubstr(c.error));
    EXPECT_THAT(message, Not(HasSubstr("s3cret")));
  }
}

TEST_F(ClientTest, InsecureSkipVerifyAcceptsAnyCertificate) {
  std::unique_ptr<TestServer> wrong_name = TestServer::Start("wrong-name");
  for (TestServer* server : {https_, wrong_name.get()}) {
    ClientOptions options = Trusting("other-ca.pem");
    options.insecure_skip_verify = true;
    Client client = NewClient(std::move(options));
    Result<Response> response = client.Do(Get(server->URL("/echo")));
    ASSERT_TRUE(response.has_value()) << response.error().Message();
    EXPECT_EQ(response->status_code, 200);
  }
}

// A directory of the run's certificate directory holding copies of files,
// under other names: "ca.pem" becomes "0-ca.pem.crt".
std::string DirectoryWith(const std::string& name, std::initializer_list<const char*> files) {
  const std::filesystem::path dir = CertPath(name);
  std::filesystem::create_directories(dir);
  for (const char* file : files) {
    std::filesystem::copy_file(CertPath(file), dir / ("0-" + std::string(file) + ".crt"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  return dir;
}

TEST_F(ClientTest, WithoutTrustStoreFollowsSslCertFileAndDir) {
  const std::string empty_dir = DirectoryWith("no-authority", {});
  const std::string ca_dir = DirectoryWith("authority", {"ca.pem"});
  const std::string missing = CertPath("missing.pem");
  const std::string& unreadable = CertDir();  // a directory
  struct Case {
    const char* what;
    std::optional<std::string> cert_file;
    std::optional<std::string> cert_dir;
    std::string error;  // empty when the request goes through
  };
  const Case cases[] = {
      {"neither set: the system's authorities", std::nullopt, std::nullopt, "SSL certificate problem"},
      {"the file holds the authority", CertPath("ca.pem"), empty_dir, ""},
      {"the file alone", CertPath("ca.pem"), std::nullopt, ""},
      {"a directory holds the authority", missing, CertPath("missing-dir") + "::" + empty_dir + ":" + ca_dir,
       ""},
      {"the directory alone", std::nullopt, ca_dir, ""},
      {"a missing file, and no system bundle instead", missing, empty_dir, "SSL certificate problem"},
      {"a file without certificate", CertPath("server.key"), empty_dir, "SSL certificate problem"},
      {"another authority", CertPath("other-ca.pem"), empty_dir, "SSL certificate problem"},
      {"a file that cannot be read", unreadable, empty_dir,
       "x509: failed to load system roots and no roots provided; read " + unreadable + ": is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv env({{"SSL_CERT_FILE", c.cert_file}, {"SSL_CERT_DIR", c.cert_dir}});
    Client client = NewClient(std::nullopt);
    const std::string url = https_->URL("/status/200");
    Result<Response> response = client.Do(Get(url));
    if (c.error.empty()) {
      EXPECT_TRUE(response.has_value()) << response.error().Message();
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_THAT(response.error().Message(), StartsWith("Get \"" + url + "\": " + c.error));
    }
    // Plain HTTP needs no authority.
    EXPECT_EQ(BodyOf(client, Get(http_->URL("/status/200"))), "status body");
  }
}

TEST_F(ClientTest, ReadsSslCertFileOnceWhenCreatedAndOnlyWithoutTrustStore) {
  std::optional<Client> before = NewClient(std::nullopt);
  std::optional<Client> with_env;
  std::optional<Client> own_store;
  {
    ScopedEnv env({{"SSL_CERT_FILE", CertPath("ca.pem")}, {"SSL_CERT_DIR", std::nullopt}});
    with_env = NewClient(std::nullopt);
    own_store = NewClient("other-ca.pem");
  }
  // A server none of the clients has connected to yet: each verifies it now.
  std::unique_ptr<TestServer> server = TestServer::Start("server");
  EXPECT_THAT(BodyOf(*before, Get(server->URL("/status/200"))), HasSubstr("SSL certificate problem"));
  EXPECT_EQ(BodyOf(*with_env, Get(server->URL("/status/200"))), "status body");
  EXPECT_THAT(BodyOf(*own_store, Get(server->URL("/status/200"))), HasSubstr("SSL certificate problem"));
}

TEST_F(ClientTest, ConnectTimeoutLimitsOpeningAConnectionOnly) {
  ClientOptions options = Trusting("ca.pem");
  options.connect_timeout = std::chrono::milliseconds(200);
  Client client = NewClient(options);

  SilentListener listener;
  const auto start = std::chrono::steady_clock::now();
  Result<Response> response = client.Do(Get(listener.URL("/x")));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error().Message(), StartsWith("Get \"" + listener.URL("/x") + "\": "));
  EXPECT_THAT(response.error().Message(), HasSubstr("timeout"));
  EXPECT_GE(took, std::chrono::milliseconds(200));
  EXPECT_LT(took, std::chrono::seconds(2));

  // A stream that lasts longer than the time-out once connected goes on.
  int lines = 0;
  response = client.Stream(Get(https_->URL("/endless")), [&](std::string_view) {
    ++lines;
    return std::chrono::steady_clock::now() - start < took + std::chrono::milliseconds(500);
  });
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  EXPECT_FALSE(response->body_error.Failed()) << response->body_error.Message();
  EXPECT_GT(lines, 10);
}

TEST_F(ClientTest, ResponseCarriesStatusLineHeadersAndBody) {
  Client client = NewClient();
  for (TestServer* server : {http_, https_}) {
    Result<Response> response = client.Do(Get(server->URL("/status/404")));
    ASSERT_TRUE(response.has_value()) << response.error().Message();
    EXPECT_EQ(response->proto, "HTTP/1.1");
    EXPECT_EQ(response->status_code, 404);
    EXPECT_EQ(response->reason, "Not Found");
    EXPECT_EQ(response->Status(), "404 Not Found");
    EXPECT_EQ(response->header.Get("X-Lower-Case"), "lower");
    EXPECT_THAT(response->header.Values("X-Multi"), ElementsAre("one", "two"));
    EXPECT_EQ(response->header.Get("Content-Length"), "11");
    std::vector<std::string> names;
    for (const auto& [name, values] : response->header) names.push_back(name);
    EXPECT_THAT(names, ::testing::Contains("X-Lower-Case"));
    EXPECT_EQ(response->body, "status body");
    EXPECT_FALSE(response->body_error.Failed());
  }
  Result<Response> created = client.Do(Get(http_->URL("/status/201")));
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->Status(), "201 Created");
}

TEST_F(ClientTest, SendsTheRequestAsGiven) {
  Client client = NewClient();
  Request get = Get(https_->URL("/echo"));
  get.header.Set("authorization", "bearer abc");
  get.header.Set("X-Empty", "");
  Echo echo = EchoOf(client, get);
  EXPECT_EQ(echo.method, "GET");
  // Nothing but what was asked for, and Host.
  EXPECT_THAT(echo.Names(), ElementsAre("Host", "Authorization", "X-Empty"));
  EXPECT_EQ(echo.Get("Authorization"), "bearer abc");
  EXPECT_EQ(echo.Get("X-Empty"), "");

  Result<Request> post = NewRequest("POST", http_->URL("/echo"), "Action=List&Version=1");
  ASSERT_TRUE(post.has_value());
  post->header.Set("Content-Type", "application/x-www-form-urlencoded");
  echo = EchoOf(client, *post);
  EXPECT_EQ(echo.method, "POST");
  EXPECT_EQ(echo.body, "Action=List&Version=1");
  EXPECT_EQ(echo.Get("Content-Length"), "21");
  EXPECT_EQ(echo.Get("Content-Type"), "application/x-www-form-urlencoded");

  Result<Request> remove = NewRequest("DELETE", http_->URL("/echo"));
  ASSERT_TRUE(remove.has_value());
  EXPECT_EQ(EchoOf(client, *remove).method, "DELETE");
}

TEST_F(ClientTest, SendsNothingWithABrokenHeader) {
  std::unique_ptr<TestServer> server = TestServer::Start();
  struct Case {
    const char* name;
    const char* value;
    const char* error;
  };
  const Case cases[] = {
      {"Authorization", "bearer s3cret\n", "invalid header field value for \"Authorization\""},
      {"X-Token", "s3cret\r\nX-Injected: 1", "invalid header field value for \"X-Token\""},
      {"Bad Name", "s3cret", "invalid header field name \"Bad Name\""},
  };
  Client client = NewClient();
  for (const Case& c : cases) {
    Request request = Get(server->URL("/echo"));
    request.header.Add(c.name, c.value);
    Result<Response> response = client.Do(request);
    ASSERT_FALSE(response.has_value()) << c.name;
    EXPECT_EQ(response.error().Message(), "Get \"" + server->URL("/echo") + "\": " + c.error);
  }
  // None of them reached the server.
  EXPECT_EQ(BodyOf(client, Get(server->URL("/connections"))), "1");
}

TEST_F(ClientTest, KeepsItsConnectionBetweenRequests) {
  std::unique_ptr<TestServer> server = TestServer::Start("server");
  Client client = NewClient();
  EXPECT_EQ(BodyOf(client, Get(server->URL("/connections"))), "1");
  EXPECT_EQ(BodyOf(client, Get(server->URL("/echo"))).substr(0, 1), "{");
  EXPECT_EQ(BodyOf(client, Get(server->URL("/connections"))), "1");
  Client other = NewClient();
  EXPECT_EQ(BodyOf(other, Get(server->URL("/connections"))), "2");
}

TEST_F(ClientTest, TakesNoProxyFromTheEnvironment) {
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(ClosedPort());
  ScopedEnv::Values proxies;
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    proxies.emplace_back(name, dead_proxy);
  }
  ScopedEnv env(proxies);
  Client client = NewClient();
  EXPECT_EQ(BodyOf(client, Get(http_->URL("/status/200"))), "status body");
  EXPECT_EQ(BodyOf(client, Get(https_->URL("/status/200"))), "status body");
}

// The descriptor of this process's TCP connection to port.
int SocketConnectedTo(int port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = -1;
    const std::string name = entry.path().filename();
    std::from_chars(name.data(), name.data() + name.size(), fd);
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  getsockopt(fd, level, name, &value, &size);
  return value;
}

TEST_F(ClientTest, ProbesIdlePeersAndClosesOnExec) {
  Client client = NewClient();
  int keepalive = -1, idle = -1, interval = -1, probes = -1, fd_flags = -1;
  Result<Response> response = client.Stream(Get(https_->URL("/endless")), [&](std::string_view) {
    const int fd = SocketConnectedTo(https_->port());
    keepalive = IntOption(fd, SOL_SOCKET, SO_KEEPALIVE);
    idle = IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE);
    interval = IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL);
    probes = IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT);
    fd_flags = fcntl(fd, F_GETFD);
    return false;
  });
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  EXPECT_EQ(keepalive, 1);
  EXPECT_EQ(idle, kKeepAliveIdle.count());
  EXPECT_EQ(interval, kKeepAliveInterval.count());
  EXPECT_EQ(probes, kKeepAliveProbes);
  EXPECT_NE(fd_flags & FD_CLOEXEC, 0);
}

TEST_F(ClientTest, StreamsTheBodyLineByLine) {
  Client client = NewClient();
  struct Case {
    std::string path;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"/lines", {"first line\n", "second line\n", "third\n", "\n", "tail without line feed"}},
      {"/huge?n=3000000", {std::string(3'000'000, 'x') + "\n", "end"}},
      {"/status/500", {"status body"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    Result<Response> response = client.Stream(Get(https_->URL(c.path)), [&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    });
    ASSERT_TRUE(response.has_value()) << response.error().Message();
    EXPECT_TRUE(lines == c.lines) << c.path << ": " << lines.size() << " lines";
    EXPECT_EQ(response->body, "");
    EXPECT_FALSE(response->body_error.Failed()) << response->body_error.Message();
  }
}

TEST_F(ClientTest, StreamsTheBodyPieceByPieceWithTheHead) {
  Client client = NewClient();
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/lines", 200, "first line\nsecond line\nthird\n\ntail without line feed"},
      {"/huge?n=3000000", 200, std::string(3'000'000, 'x') + "\nend"},
      {"/status/500", 500, "status body"},
  };
  for (const Case& c : cases) {
    std::string body;
    size_t pieces = 0;
    Result<Response> response =
        client.StreamPieces(Get(https_->URL(c.path)), [&](const Response& head, std::string_view piece) {
          EXPECT_EQ(head.status_code, c.status) << c.path;
          body.append(piece);
          ++pieces;
          return true;
        });
    ASSERT_TRUE(response.has_value()) << response.error().Message();
    EXPECT_TRUE(body == c.body) << c.path << ": " << body.size() << " bytes";
    EXPECT_EQ(response->body, "");
    EXPECT_FALSE(response->body_error.Failed()) << response->body_error.Message();
    if (c.body.size() > 1'000'000) {
      EXPECT_GT(pieces, 1u) << "the body came whole";
    }
  }

  // Stopped by the caller: no more pieces, no error, and the client goes on.
  size_t pieces = 0;
  Result<Response> stopped = client.StreamPieces(
      Get(http_->URL("/endless")), [&](const Response&, std::string_view) { return ++pieces < 3; });
  ASSERT_TRUE(stopped.has_value()) << stopped.error().Message();
  EXPECT_EQ(pieces, 3u);
  EXPECT_FALSE(stopped->body_error.Failed());
  EXPECT_EQ(BodyOf(client, Get(http_->URL("/status/200"))), "status body");
}

TEST_F(ClientTest, StreamStopsWhenTheCallerSaysSo) {
  Client client = NewClient();
  std::vector<std::string> lines;
  const auto start = std::chrono::steady_clock::now();
  Result<Response> response = client.Stream(Get(http_->URL("/endless")), [&](std::string_view line) {
    lines.emplace_back(line);
    return lines.size() < 3;
  });
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  EXPECT_THAT(lines, ElementsAre("line 0\n", "line 1\n", "line 2\n"));
  EXPECT_EQ(response->status_code, 200);
  EXPECT_FALSE(response->body_error.Failed());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The client goes on with a new connection.
  EXPECT_EQ(BodyOf(client, Get(http_->URL("/status/200"))), "status body");
}

TEST_F(ClientTest, BodyCutShortIsReportedWithTheResponse) {
  Client client = NewClient();
  Result<Response> whole = client.Do(Get(http_->URL("/cut")));
  ASSERT_TRUE(whole.has_value()) << whole.error().Message();
  EXPECT_EQ(whole->status_code, 200);
  EXPECT_TRUE(whole->body_error.Failed());
  EXPECT_THAT(whole->body_error.Message(), HasSubstr("90 bytes remaining"));

  std::vector<std::string> lines;
  Result<Response> streamed = client.Stream(Get(http_->URL("/cut")), [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  ASSERT_TRUE(streamed.has_value());
  EXPECT_TRUE(streamed->body_error.Failed());
  EXPECT_TRUE(lines.empty());  // a piece without line feed counts only at a clean end
}

TEST_F(ClientTest, TransportErrorsNameTheRequest) {
  Client client = NewClient();
  const int closed = ClosedPort();
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed) + "/x";
  Result<Response> response = client.Do(Get(refused));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().Message(), "Get \"" + refused + "\": dial tcp 127.0.0.1:" +
                                            std::to_string(closed) + ": connect: connection refused");

  Request with_password = Get("http://user:pw@127.0.0.1:" + std::to_string(closed) + "/x");
  response = client.Do(with_password);
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error().Message(), StartsWith("Get \"http://user:xxxxx@127.0.0.1:"));

  Request ftp = Get("ftp://127.0.0.1/x");
  response = client.Do(ftp);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().Message(), "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");

  Request slow = Get(http_->URL("/slow"));
  slow.timeout = std::chrono::milliseconds(300);
  response = client.Do(slow);
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error().Message(), HasSubstr("timed out"));
}

TEST_F(ClientTest, ClientsInSeveralThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> bodies(4);
  for (size_t i = 0; i < bodies.size(); ++i) {
    threads.emplace_back([&, i] {
      Client client = NewClient();
      for (int n = 0; n < 3; ++n) bodies[i] += BodyOf(client, Get(https_->URL("/status/200")));
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& body : bodies) EXPECT_EQ(body, "status bodystatus bodystatus body");
}

// Cancels client from another thread once ready() holds, and notes when.
class Canceller {
 public:
  template <typename Ready>
  Canceller(Client& client, Ready ready)
      : thread_([this, &client, ready](const std::stop_token& stop) {
          while (!ready() && !stop.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          if (stop.stop_requested()) return;
          at_ = std::chrono::steady_clock::now();
          client.Cancel();
        }) {}

  // Called once the canceled call has returned: how long it took to return
  // after the cancellation.
  std::chrono::steady_clock::duration Delay() {
    const auto now = std::chrono::steady_clock::now();
    thread_.join();
    return now - at_.load();
  }

 private:
  std::atomic<std::chrono::steady_clock::time_point> at_{};
  std::jthread thread_;
};

constexpr auto kPrompt = std::chrono::milliseconds(500);

TEST_F(ClientTest, CancelEndsAWaitForTheAnswer) {
  Client client = NewClient();
  const auto start = std::chrono::steady_clock::now();
  Canceller canceller(client, [&] { return std::chrono::steady_clock::now() - start > kPrompt / 5; });
  Result<Response> response = client.Do(Get(http_->URL("/slow")));  // answers after 2 seconds
  EXPECT_LT(canceller.Delay(), kPrompt);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().Message(), "Get \"" + http_->URL("/slow") + "\": request canceled");
}

TEST_F(ClientTest, CancelEndsAnIdleStream) {
  Client client = NewClient();
  std::atomic<bool> streaming = false;
  Canceller canceller(client, [&] { return streaming.load(); });
  std::vector<std::string> lines;
  Result<Response> response = client.Stream(Get(https_->URL("/idle")), [&](std::string_view line) {
    lines.emplace_back(line);
    streaming = true;
    return true;
  });
  EXPECT_LT(canceller.Delay(), kPrompt);
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  EXPECT_EQ(response->status_code, 200);
  EXPECT_EQ(response->body_error.Message(), "request canceled");
  EXPECT_THAT(lines, ElementsAre("waiting\n"));
}

TEST_F(ClientTest, CancelEndsAConnectionAttempt) {
  SilentListener listener;
  const std::string url = listener.URL("/x");
  Client client = NewClient();
  const auto start = std::chrono::steady_clock::now();
  Canceller canceller(client, [&] { return std::chrono::steady_clock::now() - start > kPrompt / 5; });
  Result<Response> response = client.Do(Get(url));
  EXPECT_LT(canceller.Delay(), kPrompt);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().Message(), "Get \"" + url + "\": request canceled");
}

TEST_F(ClientTest, CancelEndsAHostLookup) {
  Client client = NewClient();
  const auto start = std::chrono::steady_clock::now();
  Canceller canceller(client, [&] { return std::chrono::steady_clock::now() - start > kPrompt / 5; });
  Result<Response> response = client.Do(Get("https://api.slow-lookup.test/x"));
  // The lookup's thread is left to finish alone.
  EXPECT_LT(canceller.Delay(), kPrompt);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().Message(), "Get \"https://api.slow-lookup.test/x\": request canceled");
}

TEST_F(ClientTest, ACanceledClientStaysCanceled) {
  std::unique_ptr<TestServer> server = TestServer::Start();
  Client client = NewClient();
  EXPECT_EQ(BodyOf(client, Get(server->URL("/connections"))), "1");
  client.Cancel();
  client.Cancel();
  EXPECT_EQ(BodyOf(client, Get(server->URL("/echo"))),
            "error: Get \"" + server->URL("/echo") + "\": request canceled");
  Result<Response> streamed =
      client.Stream(Get(server->URL("/lines")), [](std::string_view) { return true; });
  ASSERT_FALSE(streamed.has_value());
  EXPECT_THAT(streamed.error().Message(), ::testing::EndsWith(": request canceled"));
  // Nothing more reached the server.
  Client other = NewClient();
  EXPECT_EQ(BodyOf(other, Get(server->URL("/connections"))), "2");
}

}  // namespace
}  // namespace platform::http
