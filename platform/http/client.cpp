#include "platform/http/client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <exception>
#include <memory>

#include "platform/base/quote.h"
#include "platform/http/global.h"
#include "platform/http/system_trust.h"

namespace platform::http {

namespace {

// What one exchange has received so far.
struct Transfer {
  Response response;
  bool head_done = false;    // the headers of the final response are in
  std::string pending_name;  // the last header line, kept until it cannot continue
  std::string pending_value;

  const PieceHandler* on_piece = nullptr;  // streaming when set
  bool stopped = false;                    // on_piece asked to stop
  std::string callback_failure;

  std::string dialed;  // "ip:port" of the last connection attempt

  void CommitPendingHeader() {
    if (pending_name.empty()) return;
    response.header.Add(pending_name, pending_value);
    pending_name.clear();
    pending_value.clear();
  }
};

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// "HTTP/1.1 404 Not Found": starts a new response (after a 100 Continue the
// final one follows).
void OnStatusLine(Transfer& t, std::string_view line) {
  t.response = Response();
  t.head_done = false;
  t.pending_name.clear();
  const size_t space = line.find(' ');
  t.response.proto = line.substr(0, space);
  std::string_view status =
      space == std::string_view::npos ? std::string_view() : TrimSpace(line.substr(space));
  int code = 0;
  size_t digits = 0;
  for (; digits < status.size() && digits < 3 && status[digits] >= '0' && status[digits] <= '9'; ++digits) {
    code = code * 10 + (status[digits] - '0');
  }
  t.response.status_code = code;
  t.response.reason = TrimSpace(status.substr(digits));
}

// Makes room for a body of the announced length at once: growing a string
// of many megabytes step by step copies it again at every step. A length
// above kMaxReserve is not trusted that far; the body still grows past it.
// kSlack bytes more let a parser that reads past the end of its text
// (simdjson reads up to 64 bytes) take the body where it is, without moving
// it to a buffer twice its size.
void ReserveBody(Transfer& t) {
  constexpr uint64_t kMaxReserve = 64 << 20;
  constexpr uint64_t kSlack = 64;
  const std::string_view length = t.response.header.Get("Content-Length");
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
  if (ec == std::errc() && end == length.data() + length.size() && n > 0) {
    t.response.body.reserve(static_cast<size_t>(std::min(n, kMaxReserve) + kSlack));
  }
}

// libcurl hands over the status line and the header lines one by one, with
// their line ends.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* transfer) {
  auto& t = *static_cast<Transfer*>(transfer);
  const std::string_view raw(data, size * count);
  try {
    if (raw.starts_with("HTTP/")) {
      OnStatusLine(t, TrimSpace(raw));
    } else if (t.head_done) {
      // Trailers after a chunked body: not kept.
    } else if (raw == "\r\n" || raw == "\n") {
      t.CommitPendingHeader();
      t.head_done = t.response.status_code >= 200;
      if (t.head_done && t.on_piece == nullptr) ReserveBody(t);
    } else if (raw.front() == ' ' || raw.front() == '\t') {
      // An obsolete folded line continues the previous header's value.
      if (!t.pending_name.empty()) t.pending_value.append(" ").append(TrimSpace(raw));
    } else if (const size_t colon = raw.find(':'); colon != std::string_view::npos) {
      t.CommitPendingHeader();
      t.pending_name = raw.substr(0, colon);
      t.pending_value = TrimSpace(raw.substr(colon + 1));
    }
  } catch (const std::exception& e) {
    t.callback_failure = e.what();
    return 0;
  }
  return raw.size();
}

size_t OnBody(char* data, size_t size, size_t count, void* transfer) {
  auto& t = *static_cast<Transfer*>(transfer);
  const std::string_view piece(data, size * count);
  try {
    if (t.on_piece == nullptr) {
      t.response.body.append(piece);
    } else if (!(*t.on_piece)(t.response, piece)) {
      t.stopped = true;
      return 0;  // fewer bytes than given: libcurl ends the transfer and closes the connection
    }
  } catch (const std::exception& e) {
    t.callback_failure = e.what();
    return 0;
  }
  return piece.size();
}

// "ip:port", or "[ip]:port" for IPv6.
std::string AddressText(const sockaddr* address) {
  char ip[INET6_ADDRSTRLEN] = "";
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip);
    return fmt::format("{}:{}", ip, ntohs(in->sin_port));
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &in6->sin6_addr, ip, sizeof ip);
    return fmt::format("[{}]:{}", ip, ntohs(in6->sin6_port));
  }
  return "";
}

// Every socket is opened close-on-exec, so that no child process inherits a
// connection. The address is kept for the message of a failed connection.
curl_socket_t OpenSocket(void* transfer, curlsocktype, curl_sockaddr* address) {
  auto& t = *static_cast<Transfer*>(transfer);
  try {
    t.dialed = AddressText(&address->addr);
  } catch (const std::exception&) {
    t.dialed.clear();
  }
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int SetKeepAlive(void*, curl_socket_t fd, curlsocktype purpose) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  const int on = 1;
  const int idle = static_cast<int>(kKeepAliveIdle.count());
  const int interval = static_cast<int>(kKeepAliveInterval.count());
  const int probes = kKeepAliveProbes;
  const bool ok = setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
                  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
                  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
                  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
  return ok ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR;
}

// Gives each new TLS context the client's trust store in place of whatever
// libcurl loaded, so that no other authority is trusted.
CURLcode InstallTrustStore(CURL*, void* ssl_ctx, void* store) {
  auto* x509_store = static_cast<X509_STORE*>(store);
  if (X509_STORE_up_ref(x509_store) != 1) return CURLE_OUT_OF_MEMORY;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), x509_store);
  return CURLE_OK;
}

// Milliseconds for libcurl: rounded up, at least one.
long Milliseconds(Duration d) {
  return static_cast<long>(std::max<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(d).count(), 1));
}

// Go names the operation of a failed request after its method: "Get", "Post".
std::string OperationName(std::string_view method) {
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i) {
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] - 'A' + 'a');
  }
  return op;
}

// The address as errors show it: a password in it is replaced by "xxxxx".
std::string RedactedURL(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  char* password = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_PASSWORD, &password, 0) != CURLUE_OK) {
    return url;
  }
  curl_free(password);
  char* redacted = nullptr;
  if (curl_url_set(parsed.get(), CURLUPART_PASSWORD, "xxxxx", 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_URL, &redacted, 0) != CURLUE_OK) {
    return "";
  }
  std::string out = redacted;
  curl_free(redacted);
  return out;
}

// Collects the first failure of a series of curl_easy_setopt calls.
class Options {
 public:
  explicit Options(CURL* curl) : curl_(curl) {}

  template <typename T>
  void Set(CURLoption option, T value) {
    if (code_ == CURLE_OK) code_ = curl_easy_setopt(curl_, option, value);
  }
  CURLcode code() const { return code_; }

 private:
  CURL* curl_;
  CURLcode code_ = CURLE_OK;
};

// The header lines of a request, in libcurl's list.
class HeaderLines {
 public:
  HeaderLines() = default;
  HeaderLines(const HeaderLines&) = delete;
  HeaderLines& operator=(const HeaderLines&) = delete;
  ~HeaderLines() { curl_slist_free_all(list_); }

  // Fills the list from header; on failure says why, naming the header but
  // never showing its value.
  std::string Build(const Header& header) {
    for (const Header::Entry& entry : header) {
      if (!ValidHeaderName(entry.name)) return fmt::format("invalid header field name {}", Quote(entry.name));
      for (const std::string& value : entry.values) {
        if (!ValidHeaderValue(value))
          return fmt::format("invalid header field value for {}", Quote(entry.name));
        // "Name;" is libcurl's way to send a header with an empty value.
        if (!Append(value.empty() ? entry.name + ";" : entry.name + ": " + value)) return "out of memory";
      }
    }
    // libcurl's own defaults, which the caller did not ask for: "Name:"
    // removes them.
    for (const char* name : {"Accept", "Expect", "Content-Type"}) {
      if (!header.Has(name) && !Append(std::string(name) + ":")) return "out of memory";
    }
    return "";
  }

  curl_slist* get() const { return list_; }

 private:
  bool Append(const std::string& line) {
    curl_slist* head = curl_slist_append(list_, line.c_str());
    if (head == nullptr) return false;
    list_ = head;  // a new list when it was empty, else the same head
    return true;
  }

  curl_slist* list_ = nullptr;
};

bool CurlUsesOpenSSL() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info->ssl_version != nullptr && std::string_view(info->ssl_version).starts_with("OpenSSL/");
}

// What ends an exchange that Cancel ended.
constexpr std::string_view kCanceled = "request canceled";

// The longest one wait for the sockets lasts; libcurl shortens it to its own
// timers, and Cancel interrupts it.
constexpr int kPollMilliseconds = 1000;

// How a transfer ended: libcurl's outcome when it ran to its end, else why it
// did not (canceled, or the multi interface failed).
struct Ending {
  CURLcode code = CURLE_OK;
  std::string failure;
};

}  // namespace

// Transfers run on libcurl's multi interface, one at a time, so that Cancel
// can interrupt the wait for the sockets (curl_multi_wakeup) wherever the
// transfer stands; curl_easy_perform offers no such way.
struct Client::Impl {
  Impl(CURLM* m, CURL* c, ClientOptions options, Error system_trust_failure)
      : multi(m),
        curl(c),
        trust(std::move(options.trust)),
        trust_failure(std::move(system_trust_failure)),
        connect_timeout(options.connect_timeout),
        insecure_skip_verify(options.insecure_skip_verify) {}
  ~Impl() {
    curl_easy_cleanup(curl);  // never left in the multi handle: Run removes it
    curl_multi_cleanup(multi);
  }

  Result<Response> Perform(const Request& request, const PieceHandler* on_piece);
  // Sets up the handle for request; the header list must outlive the transfer.
  CURLcode Prepare(const Request& request, curl_slist* headers, Transfer& t);
  // Runs the prepared transfer until it ends or the client is canceled; the
  // callbacks run in this thread.
  Ending Run();
  // The text of a failure that left no response.
  std::string TransportError(CURLcode code, const Transfer& t) const;
  // The text of a failure while the body was read.
  std::string ReadError(CURLcode code) const;

  // The multi handle keeps the open connections from one request to the next;
  // curl is its only transfer, one request after the other.
  CURLM* multi;
  CURL* curl;
  std::optional<TrustStore> trust;
  // Why the system's trust store is empty, when reading it failed.
  Error trust_failure;
  Duration connect_timeout;
  bool insecure_skip_verify;
  char error_text[CURL_ERROR_SIZE] = {};
  std::atomic<bool> canceled{false};  // the only member that Cancel touches, with the wake-up
};

CURLcode Client::Impl::Prepare(const Request& request, curl_slist* headers, Transfer& t) {
  curl_easy_reset(curl);  // keeps the open connections
  error_text[0] = '\0';
  Options o(curl);
  o.Set(CURLOPT_ERRORBUFFER, error_text);
  o.Set(CURLOPT_URL, request.url.c_str());
  o.Set(CURLOPT_PROTOCOLS_STR, "http,https");
  o.Set(CURLOPT_NOSIGNAL, 1L);
  o.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // An empty proxy turns off the *_proxy variables of the environment.
  o.Set(CURLOPT_PROXY, "");
  o.Set(CURLOPT_NOPROXY, "*");
  o.Set(CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
  o.Set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(&t));
  o.Set(CURLOPT_SOCKOPTFUNCTION, SetKeepAlive);
  o.Set(CURLOPT_CONNECTTIMEOUT_MS, Milliseconds(connect_timeout));
#if LIBCURL_VERSION_NUM >= 0x075700
  // A transfer canceled while the host name is being looked up leaves the
  // lookup's thread to finish alone instead of waiting for it.
  o.Set(CURLOPT_QUICK_EXIT, 1L);
#endif
  if (request.timeout) o.Set(CURLOPT_TIMEOUT_MS, Milliseconds(*request.timeout));
  if (insecure_skip_verify) {
    o.Set(CURLOPT_SSL_VERIFYPEER, 0L);
    o.Set(CURLOPT_SSL_VERIFYHOST, 0L);
  } else {
    o.Set(CURLOPT_SSL_VERIFYPEER, 1L);
    o.Set(CURLOPT_SSL_VERIFYHOST, 2L);
  }
  if (trust && !insecure_skip_verify) {
    // No file or directory of authorities: only the store installed below.
    o.Set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    o.Set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    o.Set(CURLOPT_SSL_CTX_FUNCTION, InstallTrustStore);
    o.Set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(trust->store()));
  }

  if (request.method == "HEAD") {
    o.Set(CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || request.body) {
    o.Set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    o.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    o.Set(CURLOPT_POSTFIELDS, request.body->data());
  }
  o.Set(CURLOPT_HTTPHEADER, headers);

  o.Set(CURLOPT_HEADERFUNCTION, OnHeaderLine);
  o.Set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  o.Set(CURLOPT_WRITEFUNCTION, OnBody);
  o.Set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  return o.code();
}

Ending Client::Impl::Run() {
  if (CURLMcode m = curl_multi_add_handle(multi, curl)) return {CURLE_OK, LowerFirst(curl_multi_strerror(m))};
  Ending end;
  for (;;) {
    int running = 0;
    CURLMcode m = curl_multi_perform(multi, &running);
    bool done = false;
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
        end.code = message->data.result;
        done = true;
      }
    }
    // A transfer that has just ended keeps its outcome, canceled or not.
    if (done) break;
    if (m == CURLM_OK && !canceled) m = curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
    if (m != CURLM_OK) {
      end.failure = LowerFirst(curl_multi_strerror(m));
      break;
    }
    if (canceled) {
      end.failure = kCanceled;
      break;
    }
  }
  // Legal in the middle of a transfer too: it stops there, and its
  // connection is closed.
  curl_multi_remove_handle(multi, curl);
  return end;
}

// The kind of a libcurl failure that ended a request before its response.
static TransportFailure FailureKind(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT: return TransportFailure::kConnect;
    case CURLE_OPERATION_TIMEDOUT: return TransportFailure::kTimeout;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return TransportFailure::kConnectionBroken;
    case CURLE_COULDNT_RESOLVE_HOST: return TransportFailure::kNameResolution;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM: return TransportFailure::kTLS;
    default: return TransportFailure::kOther;
  }
}

std::string Client::Impl::TransportError(CURLcode code, const Transfer& t) const {
  // Verification against an empty store fails whatever the server: the
  // reason the store is empty says more, in Go's words.
  if (code == CURLE_PEER_FAILED_VERIFICATION && trust_failure.Failed()) {
    return "x509: failed to load system roots and no roots provided; " + trust_failure.Message();
  }
  long os_errno = 0;
  if (code == CURLE_COULDNT_CONNECT && !t.dialed.empty() &&
      curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0) {
    return fmt::format("dial tcp {}: connect: {}", t.dialed, SystemReason(static_cast<int>(os_errno)));
  }
  return ReadError(code);
}

std::string Client::Impl::ReadError(CURLcode code) const {
  return LowerFirst(error_text[0] != '\0' ? error_text : curl_easy_strerror(code));
}

Result<Response> Client::Impl::Perform(const Request& request, const PieceHandler* on_piece) {
  const std::string where =
      fmt::format("{} {}: ", OperationName(request.method), Quote(RedactedURL(request.url)));
  auto fail = [&](std::string_view detail, TransportFailure kind = TransportFailure::kOther) {
    return Fail(Error(where + std::string(detail), static_cast<int>(kind)));
  };

  if (!ValidHeaderName(request.method)) return fail(fmt::format("invalid method {}", Quote(request.method)));
  Result<std::string> scheme = ParseScheme(request.url);
  if (!scheme) return fail(scheme.error().Message());
  if (*scheme != "http" && *scheme != "https") {
    return fail(fmt::format("unsupported protocol scheme {}", Quote(*scheme)));
  }
  // Nothing is sent with a header that would break the request.
  HeaderLines headers;
  if (std::string problem = headers.Build(request.header); !problem.empty()) return fail(problem);

  if (canceled) return fail(kCanceled, TransportFailure::kCanceled);
  Transfer t;
  t.on_piece = on_piece;
  if (CURLcode code = Prepare(request, headers.get(), t)) return fail(curl_easy_strerror(code));
  const Ending end = Run();
  const CURLcode code = end.code;

  if (!t.callback_failure.empty()) {
    if (!t.head_done) return fail(t.callback_failure);
    t.response.body_error = Error(t.callback_failure);
  } else if (t.stopped) {
    // The caller ended the stream: not a failure.
  } else if (!end.failure.empty()) {
    if (!t.head_done)
      return fail(end.failure, canceled ? TransportFailure::kCanceled : TransportFailure::kOther);
    t.response.body_error = Error(end.failure);
  } else if (code != CURLE_OK) {
    if (!t.head_done) return fail(TransportError(code, t), FailureKind(code));
    t.response.body_error = Error(ReadError(code));
  } else if (!t.head_done) {
    return fail("no response", TransportFailure::kConnectionBroken);
  }
  return std::move(t.response);
}

Result<Client> Client::Create(ClientOptions options) {
  if (Error err = InitCurl(); err.Failed()) return Fail(err);
  Error trust_failure;
  if (!options.trust) {
    Result<SystemTrust> system = LoadSystemTrust();
    if (!system) return Fail(system.error());
    options.trust = std::move(system->store);
    trust_failure = system->failure;
  }
  if (options.trust && !CurlUsesOpenSSL()) return Fail("a trust store needs libcurl built with OpenSSL");
  // The multi handle's wake-up pair of sockets is opened without
  // close-on-exec by some versions of libcurl; children are started with
  // every descriptor above 2 closed anyway (platform/shell).
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return Fail("out of memory");
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    curl_multi_cleanup(multi);
    return Fail("out of memory");
  }
  return Client(std::make_unique<Impl>(multi, curl, std::move(options), std::move(trust_failure)));
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Response> Client::Do(const Request& request) { return impl_->Perform(request, nullptr); }

Result<Response> Client::Stream(const Request& request, const LineHandler& on_line) {
  LineSplitter lines;
  bool stopped = false;
  const PieceHandler on_piece = [&](const Response&, std::string_view piece) {
    stopped = !lines.Feed(piece, on_line);
    return !stopped;
  };
  Result<Response> response = impl_->Perform(request, &on_piece);
  // The last line, without a line feed, counts only when the body ended
  // cleanly.
  if (response.has_value() && !stopped && !response->body_error.Failed()) lines.Finish(on_line);
  return response;
}

Result<Response> Client::StreamPieces(const Request& request, const PieceHandler& on_piece) {
  return impl_->Perform(request, &on_piece);
}

void Client::Cancel() {
  impl_->canceled = true;
  // Wakes the wait in progress, or else the next one, which then sees the flag.
  curl_multi_wakeup(impl_->multi);
}

}  // namespace platform::http
