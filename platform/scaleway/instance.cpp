/*
 * Lists the servers of one zone, in one request or page by page. ListServers settles the zone
 * before anything is sent, builds the query that the pages share, and hands FetchPages a callback
 * that fetches one page, appends its servers to the result and reports its size and total.
 * FetchPages decides which pages are asked for. The first failure ends the listing, and the
 * servers gathered until then are dropped.
 */
#include "platform/scaleway/instance.h"

#include <fmt/format.h>

#include "platform/base/strconv.h"
#include "platform/scaleway/answer.h"
#include "platform/scaleway/locality.h"

namespace platform::scaleway::instance {

namespace {

struct ServersPage {
  std::vector<std::optional<Server>> servers;

  static constexpr auto kJsonFields = json::Fields(json::Field("servers", &ServersPage::servers));
};

// The zone of a request: its own, else the client's default; checked by form
// because it becomes a segment of the path.
Result<std::string> RequestZone(const std::string& given, const Client& client) {
  // This test also guards the dereference below, which is reached with an empty given only when a
  // default zone exists.
  if (given.empty() && !client.DefaultZone())
    return Fail("listing servers: no zone given and no default zone set");
  const std::string& zone = given.empty() ? *client.DefaultZone() : given;
  if (!IsZone(zone)) {
    return Fail("listing servers: invalid zone format '" + zone +
                "', available zones are: " + KnownZoneList());
  }
  return zone;
}

// The X-Total-Count header: 0 when absent.
Result<uint32_t> TotalCount(std::string_view url, const http::Response& response) {
  const std::string_view text = response.header.Get("X-Total-Count");
  if (text.empty()) return 0u;
  const strconv::ParsedUint n = strconv::ParseUint(text, 10);
  // Refuses what the cast below would wrap: 4294967296 would become 0, which reads as no count at
  // all.
  if (n.status != strconv::NumStatus::kOk || n.value > UINT32_MAX) {
    return Fail(fmt::format("GET {}: could not parse X-Total-Count header", url));
  }
  return static_cast<uint32_t>(n.value);
}

}  // namespace

Result<ListServersResponse> API::ListServers(const ListServersRequest& request,
                                             const RequestOptions& options) {
  Result<std::string> zone = RequestZone(request.zone, *client_);
  if (!zone) return Fail(zone.error());
  const std::string path = "/instance/v1/zones/" + *zone + "/servers";

  Query query;
  if (!request.tags.empty()) {
    std::string tags;
    for (const std::string& tag : request.tags) tags += (tags.empty() ? "" : ",") + tag;
    query.emplace_back("tags", std::move(tags));
  }
  if (request.state) query.emplace_back("state", *request.state);
  if (request.project) query.emplace_back("project", *request.project);
  if (request.per_page) query.emplace_back("per_page", std::to_string(*request.per_page));

  ListServersResponse out;
  bool counted = false;
  const auto fetch_page = [&](std::optional<int32_t> page) -> Result<PageSize> {
    Query page_query = query;
    if (page) page_query.emplace_back("page", std::to_string(*page));
    const std::string url = client_->RequestURL(path, std::move(page_query));
    Result<http::Response> response = client_->GetResponse(url);
    if (!response) return Fail(response.error());
    Result<uint32_t> total = TotalCount(url, *response);
    if (!total) return Fail(total.error());
    // A fresh page for each request, so an answer that fails to decode adds nothing to out.
    ServersPage decoded;
    if (Error e = DecodeAnswer(url, *response, decoded); e.Failed()) return Fail(e);
    // Only the first page sets the caller's total, so a count that changes during paging does not
    // alter it: with totals of 4 and then 100 the response says 4.
    if (!counted) out.total_count = *total;
    counted = true;
    const uint64_t items = decoded.servers.size();
    for (auto& server : decoded.servers) out.servers.push_back(std::move(server));
    return PageSize{items, *total};
  };
  Error err = FetchPages("servers", request.page, options.all_pages, fetch_page);
  if (err.Failed()) return Fail(err);
  return out;
}

}  // namespace platform::scaleway::instance
