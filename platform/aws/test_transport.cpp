#include "platform/aws/test_transport.h"

namespace platform::aws {

void ScriptedTransport::Add(int status, std::string body,
                            std::vector<std::pair<std::string, std::string>> headers) {
  Add([status, body = std::move(body),
       headers = std::move(headers)](const http::Request&) -> Result<http::Response> {
    http::Response response;
    response.proto = "HTTP/1.1";
    response.status_code = status;
    response.body = body;
    for (const auto& [name, value] : headers) response.header.Add(name, value);
    return response;
  });
}

Result<http::Response> ScriptedTransport::Do(const http::Request& request) {
  requests.push_back(request);
  if (answers_.empty())
    return Fail("the script has no answer left for " + request.method + " " + request.url);
  Answer answer = std::move(answers_.front());
  answers_.pop_front();
  return answer(request);
}

TestRuntime::TestRuntime(const std::shared_ptr<Transport>& transport) {
  runtime.now = [this] { return now; };
  runtime.sleep = [this](Duration d) { waits.push_back(d); };
  runtime.random = [] { return 0.5; };
  runtime.services = transport;
  runtime.metadata = transport;
  runtime.container = transport;
}

}  // namespace platform::aws
