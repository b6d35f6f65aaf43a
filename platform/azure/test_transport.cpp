#include "platform/azure/test_transport.h"

namespace platform::azure {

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

void ScriptedTransport::AddFailure(http::TransportFailure failure, std::string message) {
  Add([failure, message = std::move(message)](const http::Request& request) -> Result<http::Response> {
    return Fail(Error("Post \"" + request.url + "\": " + message, static_cast<int>(failure)));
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

TestRuntime::TestRuntime() {
  runtime.now = [this] { return now; };
  runtime.sleep = [this](Duration d) { waits.push_back(d); };
  runtime.random = [] { return 0.5; };
  runtime.transport = transport;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() + 0 && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else if (text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> DecodeForm(std::string_view body) {
  std::map<std::string, std::string> out;
  while (!body.empty()) {
    const size_t amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    const size_t eq = pair.find('=');
    out[Unescape(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : Unescape(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace platform::azure
