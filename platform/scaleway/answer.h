#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/http/response.h"
#include "platform/json/decode.h"

namespace platform::scaleway {

// Whether the body of a successful answer to url is to be decoded: not when
// its Content-Length is 0; fails when it is not application/json.
Result<bool> HasJSONBody(std::string_view url, const http::Response& response);

// Decodes the body of a successful answer to url into out, as HasJSONBody
// allows. The body is read in place.
template <typename T>
Error DecodeAnswer(std::string_view url, http::Response& response, T& out) {
  Result<bool> has_body = HasJSONBody(url, response);
  if (!has_body) return has_body.error();
  if (!*has_body) return {};
  if (Error err = json::DecodeInPlace(response.body, out); err.Failed()) {
    return Error::Wrap(err, "GET " + std::string(url) + ": invalid answer: ");
  }
  return {};
}

// The most pages a listing reads; past that, the API's count must be wrong.
inline constexpr uint64_t kMaxPages = 10'000;

// What one page of a listing held, and the count of items of the whole
// listing it gave (0 when none).
struct PageSize {
  uint64_t items = 0;
  uint64_t total = 0;
};
using PageFetcher = std::function<Result<PageSize>(std::optional<int32_t> page)>;

// Reads a listing of what (for messages: "servers"): without all_pages one
// request, for page when it is set; with all_pages, page after page from
// page (or 1) until a page is empty or the count of pages is reached. The
// count is fixed by the first page: the total divided by its items, rounded
// up. Fails past kMaxPages.
Error FetchPages(std::string_view what, std::optional<int32_t> page, bool all_pages,
                 const PageFetcher& fetch);

}  // namespace platform::scaleway
