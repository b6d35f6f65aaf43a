#include "platform/scaleway/transport.h"

namespace platform::scaleway {

Result<std::unique_ptr<HttpTransport>> HttpTransport::Create(bool insecure) {
  http::ClientOptions options;
  options.connect_timeout = kConnectTimeout;
  options.insecure_skip_verify = insecure;
  Result<http::Client> client = http::Client::Create(std::move(options));
  if (!client) return Fail(client.error());
  return std::unique_ptr<HttpTransport>(new HttpTransport(std::move(*client)));
}

Result<http::Response> HttpTransport::Do(const http::Request& request) {
  const std::lock_guard lock(mu_);
  if (request.timeout) return client_.Do(request);
  http::Request limited = request;
  limited.timeout = kRequestTimeout;
  return client_.Do(limited);
}

}  // namespace platform::scaleway
