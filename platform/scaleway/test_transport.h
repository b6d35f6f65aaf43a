#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/scaleway/transport.h"

namespace platform::scaleway {

// A transport that answers from a script, in order, and keeps every request
// it was given.
class ScriptedTransport : public Transport {
 public:
  using Answer = std::function<Result<http::Response>(const http::Request&)>;
  using Headers = std::vector<std::pair<std::string, std::string>>;

  void Add(Answer answer) { answers_.push_back(std::move(answer)); }
  // An answer with status, body and headers ({name, value} pairs).
  void Add(int status, std::string body, Headers headers = {});
  // A 200 with a JSON body and the given headers besides Content-Type.
  void AddJSON(std::string body, Headers headers = {});
  // A failure of the transport, of the given kind.
  void AddFailure(http::TransportFailure failure, std::string message = "connection failed");

  Result<http::Response> Do(const http::Request& request) override;

  size_t left() const { return answers_.size(); }

  std::vector<http::Request> requests;

 private:
  std::deque<Answer> answers_;
};

// The path of a request's URL (between the host and the '?').
std::string RequestPath(const http::Request& request);
// The query parameters of a request's URL, decoded; a repeated key keeps
// every value in order.
std::multimap<std::string, std::string> RequestQuery(const http::Request& request);

// The text of a file of tests/fixtures/scaleway/api.
std::string Fixture(const std::string& name);

}  // namespace platform::scaleway
