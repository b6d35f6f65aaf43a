#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/http/scripted_transport.h"
#include "platform/scaleway/client.h"
#include "platform/scaleway/config.h"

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

// A profile with a well-formed access key and secret key, and nothing else.
Profile KeyedProfile();
// A client made from profile whose requests go to transport.
std::shared_ptr<Client> ScriptedClient(Profile profile, std::shared_ptr<ScriptedTransport> transport);

// The text of a file of tests/fixtures/scaleway/api.
std::string Fixture(const std::string& name);

}  // namespace platform::scaleway
