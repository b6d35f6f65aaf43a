#include "platform/scaleway/test_transport.h"

#include <cstdlib>

#include "tests/support/test_support.h"

namespace platform::scaleway {

void ScriptedTransport::Add(int status, std::string body, Headers headers) {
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

void ScriptedTransport::AddJSON(std::string body, Headers headers) {
  headers.emplace(headers.begin(), "Content-Type", "application/json");
  Add(200, std::move(body), std::move(headers));
}

void ScriptedTransport::AddFailure(http::TransportFailure failure, std::string message) {
  Add([failure, message = std::move(message)](const http::Request& request) -> Result<http::Response> {
    return Fail(Error("Get \"" + request.url + "\": " + message, static_cast<int>(failure)));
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
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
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

std::string RequestPath(const http::Request& request) {
  std::string_view url = request.url;
  const size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  const size_t slash = url.find('/');
  if (slash == std::string_view::npos) return "";
  url.remove_prefix(slash);
  return std::string(url.substr(0, url.find('?')));
}

std::multimap<std::string, std::string> RequestQuery(const http::Request& request) {
  std::multimap<std::string, std::string> out;
  const size_t question = request.url.find('?');
  if (question == std::string::npos) return out;
  std::string_view query = std::string_view(request.url).substr(question + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    out.emplace(Unescape(pair.substr(0, eq)),
                eq == std::string_view::npos ? "" : Unescape(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::string Fixture(const std::string& name) {
  const char* root =
      std::getenv("TARNWATCH_TEST_FIXTURES");  // NOLINT(concurrency-mt-unsafe): tests only read it
  return testsupport::ReadFile(std::string(root == nullptr ? "tests/fixtures" : root) + "/scaleway/api/" +
                               name);
}

}  // namespace platform::scaleway
