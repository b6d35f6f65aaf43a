/*
 * Checks a method and URL before a Request is built from them, leaving URL parsing to libcurl's
 * URL API. NewRequest calls ParseScheme just for its error and stores the URL as it was given, not
 * as libcurl would rewrite it.
 */
#include "platform/http/request.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

#include "platform/base/quote.h"
#include "platform/http/global.h"

namespace platform::http {

Result<std::string> ParseScheme(std::string_view url) {
  if (Error err = InitCurl(); err.Failed()) return Fail(err);
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return Fail("out of memory");
  const std::string text(url);
  // CURLUE_OK is zero, so the branch is taken on failure only. With no flags set, a missing scheme
  // is not guessed.
  if (CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0)) {
    return Fail(fmt::format("parse {}: {}", Quote(url), LowerFirst(curl_url_strerror(code))));
  }
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return Fail(fmt::format("parse {}: no scheme", Quote(url)));
  }
  // libcurl allocated the string: copy it first, then release it with curl_free.
  std::string out = scheme;
  curl_free(scheme);
  return out;
}

Result<Request> NewRequest(std::string_view method, std::string_view url, std::optional<std::string> body) {
  // An HTTP method is a token, just as a header name is.
  if (!ValidHeaderName(method)) return Fail(fmt::format("invalid method {}", Quote(method)));
  if (Result<std::string> scheme = ParseScheme(url); !scheme) return Fail(scheme.error());
  Request request;
  request.method = method;
  request.url = url;
  request.body = std::move(body);
  return request;
}

}  // namespace platform::http
