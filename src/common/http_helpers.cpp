/*
 * Prepares the two things an API call needs, a client tied to one set of certificates and a GET
 * request, and turns an unsatisfactory answer into an error text. Nothing is sent here: the
 * templates in the header send the request and pass the answer through AnswerError before its body
 * is returned or decoded.
 */
#include "src/common/http_helpers.h"

#include <fmt/format.h>

#include "platform/base/quote.h"
#include "platform/http/trust_store.h"

namespace tarnwatch::common {

platform::Result<platform::http::Client> CreateHTTPClient(std::string_view ca_bundle) {
  platform::Result<platform::http::TrustStore> trust = platform::http::TrustStore::FromPEM(ca_bundle);
  // The parser's own error is dropped, so a bundle that is empty and one that is malformed give
  // the same text.
  if (!trust.has_value()) return platform::Fail("couldn't parse certificate");
  platform::http::ClientOptions options;
  options.trust = std::move(*trust);
  return platform::http::Client::Create(std::move(options));
}

platform::Result<platform::http::Request> CreateHTTPReq(std::string_view url, std::string_view token) {
  platform::Result<platform::http::Request> request = platform::http::NewRequest("GET", url);
  if (!request.has_value()) return request;
  if (!token.empty()) request->header.Set("Authorization", "bearer " + std::string(token));
  return request;
}

platform::Error UnexpectedStatus(const platform::http::Response& response) {
  std::string text = fmt::format("Instead of 200, server replied with {}:\n\n", response.status_code);
  text += response.proto + " " + response.Status() + "\n";
  for (const auto& entry : response.header) {
    for (const std::string& value : entry.values) text += entry.name + ": " + value + "\n";
  }
  // When reading the body failed, whatever part of it arrived is left out and the placeholder
  // stands in its place.
  if (response.body_error.Failed()) {
    text += "<couldn't get body>";
  } else {
    // Every byte that is not printable ASCII escaped, so the body stays on one line.
    text += "\n " + platform::QuoteToASCII(response.body);
  }
  return platform::Error(std::move(text));
}

platform::Error AnswerError(const platform::http::Response& response) {
  // The status comes first: a 403 whose body also broke is reported as a 403, and the body's error
  // is returned by itself only for a 200.
  if (response.status_code != 200) return UnexpectedStatus(response);
  return response.body_error;
}

}  // namespace tarnwatch::common
