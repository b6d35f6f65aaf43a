/*
 * Builds one Client from the options and runs each exchange under a mutex, held until the client
 * returns, so that concurrent callers queue.
 */
#include "platform/http/transport.h"

namespace platform::http {

Result<std::unique_ptr<ClientTransport>> ClientTransport::Create(ClientOptions options,
                                                                 Duration request_timeout) {
  Result<Client> client = Client::Create(std::move(options));
  if (!client) return Fail(client.error());
  return std::unique_ptr<ClientTransport>(new ClientTransport(std::move(*client), request_timeout));
}

Result<Response> ClientTransport::Do(const Request& request) {
  const std::lock_guard lock(mu_);
  if (request.timeout) return client_.Do(request);
  // The caller's request is const, so the time-out goes into a copy.
  Request limited = request;
  limited.timeout = request_timeout_;
  return client_.Do(limited);
}

}  // namespace platform::http
