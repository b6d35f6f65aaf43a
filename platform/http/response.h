#pragma once

#include <string>

#include "platform/base/error.h"
#include "platform/http/header.h"

namespace platform::http {

// What a server answered.
struct Response {
  std::string proto;  // "HTTP/1.1"
  int status_code = 0;
  std::string reason;  // "Not Found"
  Header header;
  std::string body;  // left empty when the body was streamed
  // Why the body is incomplete: the connection broke or timed out after the
  // headers had arrived. None when the body arrived whole (or was stopped by
  // the caller while streaming).
  Error body_error;

  // The status code and the reason phrase, as on the status line: "404 Not Found".
  std::string Status() const {
    return reason.empty() ? std::to_string(status_code) : std::to_string(status_code) + " " + reason;
  }
};

}  // namespace platform::http
