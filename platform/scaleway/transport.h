#pragma once

#include <memory>
#include <mutex>

#include "platform/base/duration.h"
#include "platform/base/error.h"
#include "platform/http/client.h"

namespace platform::scaleway {

// Sends one HTTP exchange. Every request of a client goes through one, so
// that tests can put recorded answers in place of the network.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<http::Response> Do(const http::Request& request) = 0;
};

// How long a connection to the API may take to open, and a whole request
// (sending it and reading the whole answer) to complete.
inline constexpr Duration kConnectTimeout = std::chrono::seconds(10);
inline constexpr Duration kRequestTimeout = std::chrono::seconds(60);

// A transport over one HTTP client (the system's trust store, or
// SSL_CERT_FILE / SSL_CERT_DIR), lent to one request at a time; requests
// get kRequestTimeout. insecure turns certificate checks off.
class HttpTransport : public Transport {
 public:
  static Result<std::unique_ptr<HttpTransport>> Create(bool insecure);

  Result<http::Response> Do(const http::Request& request) override;

 private:
  explicit HttpTransport(http::Client client) : client_(std::move(client)) {}

  std::mutex mu_;
  http::Client client_;
};

}  // namespace platform::scaleway
