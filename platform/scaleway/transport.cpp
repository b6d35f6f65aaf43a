/*
 * Creates the HTTP transport, setting the connection limit in the options and passing the
 * whole-request limit separately.
 */
#include "platform/scaleway/transport.h"

namespace platform::scaleway {

Result<std::unique_ptr<http::ClientTransport>> NewHttpTransport(bool insecure) {
  http::ClientOptions options;
  options.connect_timeout = kConnectTimeout;
  options.insecure_skip_verify = insecure;
  return http::ClientTransport::Create(std::move(options), kRequestTimeout);
}

}  // namespace platform::scaleway
