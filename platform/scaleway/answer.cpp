/*
 * Decides whether an answer has JSON to decode and walks through the pages of a listing.
 * FetchPages leaves the requests and the collecting of items to the fetch callback and works from
 * the counts it returns.
 */
#include "platform/scaleway/answer.h"

#include <fmt/format.h>

namespace platform::scaleway {

Result<bool> HasJSONBody(std::string_view url, const http::Response& response) {
  if (response.header.Get("Content-Length") == "0") return false;
  const std::string_view type = response.header.Get("Content-Type");
  if (type.empty())
    return Fail(fmt::format("GET {}: answer without a content type, expected application/json", url));
  if (!type.starts_with("application/json")) {
    return Fail(fmt::format("GET {}: answer of type '{}', expected application/json", url, type));
  }
  return true;
}

Error FetchPages(std::string_view what, std::optional<int32_t> page, bool all_pages,
                 const PageFetcher& fetch) {
  if (!all_pages) {
    Result<PageSize> size = fetch(page);
    return size ? Error() : size.error();
  }
  const int32_t first = page && *page > 0 ? *page : 1;
  uint64_t last = 0;
  for (int64_t n = first;; ++n) {
    Result<PageSize> size = fetch(static_cast<int32_t>(n));
    if (!size) return size.error();
    if (size->items == 0) return {};
    if (n == first) {
      // Rounds up, and items is not 0 here: 120 items in pages of 50 give 169 / 50 = 3 pages. A
      // total of 0 gives 0, which ends the listing after this page.
      last = (size->total + size->items - 1) / size->items;
      if (last > kMaxPages) {
        return Error(fmt::format("listing {}: {} items in pages of {} would take more than {} pages", what,
                                 size->total, size->items, kMaxPages));
      }
    }
    if (static_cast<uint64_t>(n) >= last) return {};
  }
}

}  // namespace platform::scaleway
