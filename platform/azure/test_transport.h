#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/azure/transport.h"
#include "platform/http/scripted_transport.h"

namespace platform::azure {

using ScriptedTransport = http::test::ScriptedTransport;

// A runtime with a settable clock, no waiting (the waits are recorded) and
// fixed chance, whose transport is a script.
struct TestRuntime {
  TestRuntime();

  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  Runtime runtime;
  Clock::time_point now = Clock::from_time_t(1'700'000'000);
  std::vector<Duration> waits;
};

// The fields of an application/x-www-form-urlencoded body, decoded; of a
// repeated name, the last value.
std::map<std::string, std::string> DecodeForm(std::string_view body);

}  // namespace platform::azure
