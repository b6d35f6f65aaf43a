#pragma once

#include <memory>
#include <vector>

#include "platform/aws/transport.h"
#include "platform/http/scripted_transport.h"

namespace platform::aws {

using ScriptedTransport = http::test::ScriptedTransport;

// A runtime with a settable clock, no waiting (the waits are recorded) and
// fixed chance, whose transports are the ones given.
struct TestRuntime {
  explicit TestRuntime(const std::shared_ptr<Transport>& transport);

  Runtime runtime;
  Clock::time_point now = Clock::from_time_t(1'700'000'000);
  std::vector<Duration> waits;
};

}  // namespace platform::aws
