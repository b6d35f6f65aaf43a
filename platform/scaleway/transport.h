#pragma once

#include <memory>

#include "platform/base/duration.h"
#include "platform/base/error.h"
#include "platform/http/transport.h"

namespace platform::scaleway {

// What every request of a client goes through, so that tests can put
// recorded answers in place of the network.
using Transport = http::Transport;

// How long a connection to the API may take to open, and a whole request
// (sending it and reading the whole answer) to complete.
inline constexpr Duration kConnectTimeout = std::chrono::seconds(10);
inline constexpr Duration kRequestTimeout = std::chrono::seconds(60);

// A transport over one HTTP client (the system's trust store, or
// SSL_CERT_FILE / SSL_CERT_DIR); requests get kRequestTimeout. insecure
// turns certificate checks off.
Result<std::unique_ptr<http::ClientTransport>> NewHttpTransport(bool insecure);

}  // namespace platform::scaleway
