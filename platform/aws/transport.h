#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/aws/credentials.h"
#include "platform/base/duration.h"
#include "platform/base/error.h"
#include "platform/http/transport.h"

namespace platform::aws {

// What every AWS request goes through, so that tests can put recorded
// traffic in place of the network.
using Transport = http::Transport;

// How long a connection to an AWS service may take to open, and a whole
// attempt (request and response) to complete. The SDKs set no limit on an
// attempt; a daemon must not hang on a silent peer.
inline constexpr Duration kConnectTimeout = std::chrono::seconds(10);
inline constexpr Duration kAttemptTimeout = std::chrono::seconds(60);

// What the AWS clients of a process share: the clock, waiting and chance
// (replaceable in tests), the transports, and the difference between the
// services' clocks and ours.
struct Runtime {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<void(Duration)> sleep;
  std::function<double()> random;  // uniform in [0, 1)

  // For the AWS services (STS, EC2): verified against AWS_CA_BUNDLE when set.
  std::shared_ptr<Transport> services;
  // For the instance metadata service: plain HTTP on the local link.
  std::shared_ptr<Transport> metadata;
  // For container credentials: plain HTTP on the local link, or https
  // verified against the default trust store.
  std::shared_ptr<Transport> container;

  // The server's clock minus ours, from the Date of the last answer that
  // showed a difference worth correcting; added to the signing time.
  std::shared_ptr<std::atomic<int64_t>> clock_skew_ns = std::make_shared<std::atomic<int64_t>>(0);
  bool correct_clock_skew = true;

  // The time to sign a request with: now, corrected by the known skew.
  Clock::time_point SigningTime() const;

  // The real clock, sleep and randomness, and transports over one HTTP
  // client each. ca_bundle: PEM text whose certificates replace the default
  // trust store (the system's, or SSL_CERT_FILE / SSL_CERT_DIR) for the
  // services; empty for the default.
  static Result<Runtime> Default(std::string_view ca_bundle);
};

}  // namespace platform::aws
