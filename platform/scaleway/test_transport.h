#pragma once

#include <map>
#include <string>

#include "platform/http/scripted_transport.h"

namespace platform::scaleway {

// The shared scripted transport, and answers in the API's own form.
class ScriptedTransport : public http::test::ScriptedTransport {
 public:
  using http::test::ScriptedTransport::Add;

  // A 200 with a JSON body and the given headers besides Content-Type.
  void AddJSON(std::string body, Headers headers = {});
};

// The path of a request's URL (between the host and the '?').
std::string RequestPath(const http::Request& request);
// The query parameters of a request's URL, decoded; a repeated key keeps
// every value in order.
std::multimap<std::string, std::string> RequestQuery(const http::Request& request);

// The text of a file of tests/fixtures/scaleway/api.
std::string Fixture(const std::string& name);

}  // namespace platform::scaleway
