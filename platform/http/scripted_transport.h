#pragma once

// A transport for tests: it answers from a script and keeps every request
// it was given, so that the cloud clients can be tested without a network.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/transport.h"

namespace platform::http::test {

class ScriptedTransport : public Transport {
 public:
  using Answer = std::function<Result<Response>(const Request&)>;
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // Answers come in the order they were added, one per request; a request
  // beyond the script fails.
  void Add(Answer answer) { answers_.push_back(std::move(answer)); }
  // An answer with status, body and headers ({name, value} pairs).
  void Add(int status, std::string body, Headers headers = {});
  // A failure of the transport, of the given kind, worded as the client's
  // own: `Get "https://host/x": connection failed`.
  void AddFailure(TransportFailure failure, std::string message = "connection failed");

  Result<Response> Do(const Request& request) override;

  // How many answers no request has taken yet.
  size_t left() const { return answers_.size(); }

  std::vector<Request> requests;

 private:
  std::deque<Answer> answers_;
};

// The fields of a query string or an application/x-www-form-urlencoded
// body ("a=1&b=x+y"), decoded; a repeated name keeps every value in order.
std::multimap<std::string, std::string> DecodeForm(std::string_view text);

}  // namespace platform::http::test
