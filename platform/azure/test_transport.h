#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/azure/transport.h"

namespace platform::azure {

// A transport that answers from a script and keeps every request it was
// given.
class ScriptedTransport : public Transport {
 public:
  using Answer = std::function<Result<http::Response>(const http::Request&)>;

  void Add(Answer answer) { answers_.push_back(std::move(answer)); }
  // An answer with status, body and headers ({name, value} pairs).
  void Add(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {});
  // A failure of the transport, of the given kind.
  void AddFailure(http::TransportFailure failure, std::string message = "connection failed");

  Result<http::Response> Do(const http::Request& request) override;

  size_t left() const { return answers_.size(); }

  std::vector<http::Request> requests;

 private:
  std::deque<Answer> answers_;
};

// A runtime with a settable clock, no waiting (the waits are recorded) and
// fixed chance, whose transport is a script.
struct TestRuntime {
  TestRuntime();

  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  Runtime runtime;
  Clock::time_point now = Clock::from_time_t(1'700'000'000);
  std::vector<Duration> waits;
};

// The fields of an application/x-www-form-urlencoded body, decoded.
std::map<std::string, std::string> DecodeForm(std::string_view body);

}  // namespace platform::azure
