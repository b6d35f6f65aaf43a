#pragma once

#include <memory>
#include <mutex>

#include "platform/base/duration.h"
#include "platform/base/error.h"
#include "platform/http/client.h"

namespace platform::http {

// Sends one HTTP exchange. The cloud clients send every request through
// one, so that tests can put scripted answers in place of the network.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<Response> Do(const Request& request) = 0;
};

// A transport over one Client, which it lends to one request at a time: a
// Client serves one thread at a time, and the clients of a process share
// their transport. Requests without a time-out of their own get
// request_timeout, so that a silent peer cannot hold one for ever.
class ClientTransport : public Transport {
 public:
  static Result<std::unique_ptr<ClientTransport>> Create(ClientOptions options, Duration request_timeout);

  Result<Response> Do(const Request& request) override;

 private:
  ClientTransport(Client client, Duration request_timeout)
      : client_(std::move(client)), request_timeout_(request_timeout) {}

  std::mutex mu_;
  Client client_;
  const Duration request_timeout_;
};

}  // namespace platform::http
