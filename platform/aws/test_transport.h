#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "platform/aws/transport.h"

namespace platform::aws {

// A transport that answers from a script and keeps every request it was
// given.
class ScriptedTransport : public Transport {
 public:
  using Answer = std::function<Result<http::Response>(const http::Request&)>;

  void Add(Answer answer) { answers_.push_back(std::move(answer)); }
  // An answer with status, body and headers ({name, value} pairs).
  void Add(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {});

  Result<http::Response> Do(const http::Request& request) override;

  std::vector<http::Request> requests;

 private:
  std::deque<Answer> answers_;
};

// A runtime with a settable clock, no waiting (the waits are recorded) and
// fixed chance, whose transports are the ones given.
struct TestRuntime {
  explicit TestRuntime(const std::shared_ptr<Transport>& transport);

  Runtime runtime;
  Clock::time_point now = Clock::from_time_t(1'700'000'000);
  std::vector<Duration> waits;
};

}  // namespace platform::aws
