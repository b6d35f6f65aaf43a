/*
 * Plays back a queue of answers, each a function from request to result. Both the status form of
 * Add and AddFailure wrap their arguments in such a function and queue it, and Do takes one from
 * the front per call. DecodeForm stands apart and lets a test look into a query or form body.
 */
#include "platform/http/scripted_transport.h"

namespace platform::http::test {

void ScriptedTransport::Add(int status, std::string body, Headers headers) {
  Add([status, body = std::move(body), headers = std::move(headers)](const Request&) -> Result<Response> {
    Response response;
    response.proto = "HTTP/1.1";
    response.status_code = status;
    response.body = body;
    // Adding rather than setting keeps repeated names, such as two Set-Cookie pairs. The reason
    // stays empty, so Status() gives just the number.
    for (const auto& [name, value] : headers) response.header.Add(name, value);
    return response;
  });
}

void ScriptedTransport::AddFailure(TransportFailure failure, std::string message) {
  Add([failure, message = std::move(message)](const Request& request) -> Result<Response> {
    // The client names the operation after the method, as Go does: "Get", "Post".
    std::string operation = request.method;
    // Starts at 1 to keep the first letter: "POST" becomes "Post".
    for (size_t i = 1; i < operation.size(); ++i) {
      if (operation[i] >= 'A' && operation[i] <= 'Z')
        operation[i] = static_cast<char>(operation[i] - 'A' + 'a');
    }
    // The kind of failure travels as the error's code.
    return Fail(Error(operation + " \"" + request.url + "\": " + message, static_cast<int>(failure)));
  });
}

Result<Response> ScriptedTransport::Do(const Request& request) {
  // Recorded before the script is consulted, so a request that finds no answer is kept too.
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
    // A percent sign without two hex digits after it is copied as it stands. "%2B" gives 2 * 16 +
    // 11 = 43, a literal '+'.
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

std::multimap<std::string, std::string> DecodeForm(std::string_view text) {
  std::multimap<std::string, std::string> out;
  while (!text.empty()) {
    const size_t amp = text.find('&');
    // Split first and unescape afterwards, so an escaped "%26" stays inside its value. Without an
    // ampersand, npos takes the whole rest.
    const std::string_view pair = text.substr(0, amp);
    // Only the first '=' divides: "a=b=c" gives "a" the value "b=c".
    const size_t eq = pair.find('=');
    out.emplace(Unescape(pair.substr(0, eq)),
                eq == std::string_view::npos ? "" : Unescape(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace platform::http::test
