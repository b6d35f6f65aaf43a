#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/azure/token_credential.h"
#include "platform/base/duration.h"
#include "platform/base/error.h"
#include "platform/http/client.h"

namespace platform::azure {

// Sends one HTTP exchange. Every Azure request (tokens from Entra ID,
// Resource Manager calls) goes through one, so that tests can put recorded
// answers in place of the network.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<http::Response> Do(const http::Request& request) = 0;
};

// How long a connection to an Azure service may take to open, and a whole
// request (sending it and reading the whole answer) to complete.
inline constexpr Duration kConnectTimeout = std::chrono::seconds(10);
inline constexpr Duration kRequestTimeout = std::chrono::seconds(60);

// A transport over one HTTP client (the default trust store: the system's,
// or SSL_CERT_FILE / SSL_CERT_DIR), which it lends to one request at a time.
// Requests without a time-out of their own get kRequestTimeout.
class HttpTransport : public Transport {
 public:
  static Result<std::unique_ptr<HttpTransport>> Create(Duration connect_timeout = kConnectTimeout);

  Result<http::Response> Do(const http::Request& request) override;

 private:
  explicit HttpTransport(http::Client client) : client_(std::move(client)) {}

  std::mutex mu_;
  http::Client client_;
};

// What the Azure clients of a process share: the clock, waiting and chance
// (replaceable in tests) and the transport.
struct Runtime {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<void(Duration)> sleep;
  std::function<double()> random;  // uniform in [0, 1)
  std::shared_ptr<Transport> transport;

  // The real clock, sleep and randomness, and a transport over libcurl.
  static Result<Runtime> Default();
};

}  // namespace platform::azure
