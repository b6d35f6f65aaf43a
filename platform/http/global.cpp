#include "platform/http/global.h"

#include <curl/curl.h>
#include <fmt/format.h>

namespace platform::http {

Error InitCurl() {
  // Function-local statics are initialized exactly once, even when several
  // threads arrive together. libcurl is never cleaned up: clients may live
  // until the process ends.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) return Error(fmt::format("initializing libcurl: {}", curl_easy_strerror(code)));
  return Error();
}

std::string LowerFirst(std::string_view text) {
  std::string out(text);
  // "Could not" becomes "could not"; an acronym such as "SSL" stays.
  if (out.size() >= 2 && out[0] >= 'A' && out[0] <= 'Z' && out[1] >= 'a' && out[1] <= 'z') {
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  }
  return out;
}

}  // namespace platform::http
