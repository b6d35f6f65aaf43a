#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/duration.h"
#include "platform/base/error.h"
#include "platform/http/header.h"

namespace platform::http {

// An HTTP request. Beside the headers given here the client sends only Host,
// and Content-Length when there is a body.
struct Request {
  std::string method = "GET";
  std::string url;  // absolute: http:// or https://
  Header header;
  std::optional<std::string> body;
  // The longest the whole exchange may take, reading the body included; no
  // limit when absent.
  std::optional<Duration> timeout;
};

// A request for method and url, with an optional body, as Go's
// http.NewRequest makes it: fails when method is not a token ("invalid method
// \"G T\"") or when url does not parse ("parse \"https://a b\": ...").
Result<Request> NewRequest(std::string_view method, std::string_view url,
                           std::optional<std::string> body = std::nullopt);

// Parses url as NewRequest does and gives its scheme, in lower case.
Result<std::string> ParseScheme(std::string_view url);

}  // namespace platform::http
