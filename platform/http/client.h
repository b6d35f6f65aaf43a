#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/base/duration.h"
#include "platform/base/error.h"
#include "platform/http/line_splitter.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/http/trust_store.h"

namespace platform::http {

// Every connection probes an idle peer: after kKeepAliveIdle without traffic,
// then every kKeepAliveInterval; after kKeepAliveProbes probes without answer
// the connection fails. A peer that vanished silently, which would otherwise
// hold a long-lived response (a watch) open for ever, is thus noticed within
// 30 + 3 × 10 = 60 seconds.
inline constexpr std::chrono::seconds kKeepAliveIdle{30};
inline constexpr std::chrono::seconds kKeepAliveInterval{10};
inline constexpr int kKeepAliveProbes = 3;

// The default of ClientOptions::connect_timeout.
inline constexpr std::chrono::seconds kConnectTimeout{30};

struct ClientOptions {
  // The authorities that servers' certificates must chain to; when absent,
  // the system's, which SSL_CERT_FILE and SSL_CERT_DIR change as they do for
  // Go programs (see LoadSystemTrust in system_trust.h). The environment is
  // read once, by Create.
  std::optional<TrustStore> trust;
  // Opening a connection (TCP and TLS handshake) fails after this long; it
  // is not a limit on the request. Rounded up to whole milliseconds, at
  // least one.
  Duration connect_timeout = kConnectTimeout;
  // Accepts any certificate for any name, as Go's InsecureSkipVerify does:
  // only for users who ask for it by name. The trust store is then unused.
  bool insecure_skip_verify = false;
};

// Receives the body of a streamed response piece by piece, as it arrives,
// after the head of the response: its status and header. Returning false
// stops the stream.
using PieceHandler = std::function<bool(const Response& head, std::string_view piece)>;

// What kind of failure an error of Do or Stream is, as its Code(): callers
// that retry need to tell a connection that failed from a name that does
// not exist or a certificate that is not trusted.
enum class TransportFailure : int {
  kOther = 0,         // an invalid request, a callback's failure, ...
  kConnect,           // the connection was refused or could not be made
  kTimeout,           // connecting or the exchange took too long
  kConnectionBroken,  // the connection broke, or the server sent nothing
  kNameResolution,    // the host name did not resolve
  kTLS,               // the TLS handshake or the verification failed
  kCanceled,          // Cancel was called
};

// An HTTP/1.1 client that keeps its connections open between requests.
//
// - TLS servers are verified: certificate chain and host name.
// - No proxy: the *_proxy variables of the environment are ignored.
// - No time limit unless a request sets one.
// - Redirects are not followed: a 3xx response is returned as it is.
// - Responses are not decompressed: no Accept-Encoding is sent.
//
// A client is used by one thread at a time, except for Cancel, which any
// thread may call; a process may hold any number of them.
//
// Errors read as Go's: `Get "https://127.0.0.1:1/x": dial tcp 127.0.0.1:1:
// connect: connection refused`; TLS and other transport failures carry
// libcurl's text after the method and address. No header value ever appears
// in an error.
class Client {
 public:
  static Result<Client> Create(ClientOptions options = {});

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Sends request and reads the whole response. Fails when no response came:
  // the request could not be sent (an invalid header value, a connection
  // refused, a TLS failure, a time-out). When the connection breaks while the
  // body is read, the response comes with body_error.
  Result<Response> Do(const Request& request);

  // As Do, but hands the body to on_line one line at a time as it arrives,
  // whatever the status; the response's body stays empty. The stream ends
  // when the server ends the body, when the connection breaks (body_error),
  // or when on_line returns false; the connection is then closed.
  Result<Response> Stream(const Request& request, const LineHandler& on_line);

  // As Stream, but hands the body over in the pieces in which it arrives,
  // each with the response's head (status and header) for the caller to
  // decide what to do with it.
  Result<Response> StreamPieces(const Request& request, const PieceHandler& on_piece);

  // Ends the exchange in progress in another thread, if any, and makes every
  // later one fail at once: a canceled client stays canceled. It takes effect
  // promptly wherever the exchange stands (looking up the host, connecting,
  // the TLS handshake, waiting for the answer or for more of a body) and does
  // not wait for it. An exchange ended so fails with "request canceled"
  // (`Get "https://10.0.0.1/x": request canceled`) when no response had come,
  // else its response comes with that body_error. Any thread may call it, as
  // often as it likes, while the client exists.
  void Cancel();

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
