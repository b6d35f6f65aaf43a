#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/azure/token_credential.h"
#include "platform/base/duration.h"
#include "platform/base/error.h"
#include "platform/http/transport.h"

namespace platform::azure {

// What every Azure request (tokens from Entra ID, Resource Manager calls)
// goes through, so that tests can put recorded answers in place of the
// network.
using Transport = http::Transport;

// How long a connection to an Azure service may take to open, and a whole
// request (sending it and reading the whole answer) to complete.
inline constexpr Duration kConnectTimeout = std::chrono::seconds(10);
inline constexpr Duration kRequestTimeout = std::chrono::seconds(60);

// What the Azure clients of a process share: the clock, waiting and chance
// (replaceable in tests) and the transport.
struct Runtime {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<void(Duration)> sleep;
  std::function<double()> random;  // uniform in [0, 1)
  std::shared_ptr<Transport> transport;

  // The real clock, sleep and randomness, and a transport over one HTTP
  // client (the default trust store: the system's, or SSL_CERT_FILE /
  // SSL_CERT_DIR) whose requests get kRequestTimeout unless they set their
  // own.
  static Result<Runtime> Default();
};

}  // namespace platform::azure
