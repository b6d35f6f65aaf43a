/*
 * Lists the IP records of one region and turns them into the types of the header. ListIPs settles
 * the region, builds the query parameters that all pages share, and gives FetchPages a callback
 * that requests one page, decodes it and appends its records to the response being built. Decoding
 * goes into private record types first, so that an address passes through ParseAddress before a
 * caller sees it. An error at any step is returned in place of the records gathered so far.
 */
#include "platform/scaleway/ipam.h"

#include <fmt/format.h>

#include "platform/base/strconv.h"
#include "platform/scaleway/answer.h"
#include "platform/scaleway/locality.h"

namespace platform::scaleway::ipam {

namespace {

// An IP record as the API sends it.
struct IPRecord {
  std::string id;
  std::string address;
  bool is_ipv6 = false;

  static constexpr auto kJsonFields =
      json::Fields(json::Field("id", &IPRecord::id), json::Field("address", &IPRecord::address),
                   json::Field("is_ipv6", &IPRecord::is_ipv6));
};

struct IPsPage {
  uint64_t total_count = 0;
  std::vector<std::optional<IPRecord>> ips;

  static constexpr auto kJsonFields =
      json::Fields(json::Field("total_count", &IPsPage::total_count), json::Field("ips", &IPsPage::ips));
};

// The name becomes part of the URL path, so the client's default has to pass IsRegion just as a
// given region does.
Result<std::string> RequestRegion(const std::string& given, const Client& client) {
  if (given.empty() && !client.DefaultRegion())
    return Fail("listing IPs: no region given and no default region set");
  const std::string& region = given.empty() ? *client.DefaultRegion() : given;
  if (!IsRegion(region)) {
    return Fail("listing IPs: invalid region format '" + region +
                "', available regions are: " + KnownRegionList());
  }
  return region;
}

}  // namespace

Result<net::IP> ParseAddress(std::string_view text) {
  if (text.empty()) return net::IP();
  const size_t slash = text.find('/');
  const std::string_view host = text.substr(0, slash);
  const std::optional<net::IP> ip = net::IP::Parse(host);
  bool valid = ip.has_value();
  if (valid && slash != std::string_view::npos) {
    const std::string_view length = text.substr(slash + 1);
    const uint64_t max = host.find(':') == std::string_view::npos ? 32 : 128;
    const strconv::ParsedUint n = strconv::ParseUint(length, 10);
    // The sign is refused here, whatever ParseUint makes of it. Leading zeros pass ("/08" is 8),
    // and the second slash of "/8/8" stays in length, where it is not a digit.
    valid = !length.empty() && length.front() != '+' && n.status == strconv::NumStatus::kOk && n.value <= max;
  }
  if (!valid) return Fail(fmt::format("invalid IP address '{}'", text));
  return *ip;
}

Result<ListIPsResponse> API::ListIPs(const ListIPsRequest& request, const RequestOptions& options) {
  Result<std::string> region = RequestRegion(request.region, *client_);
  if (!region) return Fail(region.error());
  const std::string path = "/ipam/v1/regions/" + *region + "/ips";

  Query query;
  if (request.project_id) query.emplace_back("project_id", *request.project_id);
  if (request.resource_id) query.emplace_back("resource_id", *request.resource_id);
  if (request.resource_type) query.emplace_back("resource_type", *request.resource_type);
  // Presence is tested, not the value, so a request for false is sent as "false" and differs from
  // an unset field.
  if (request.is_ipv6) query.emplace_back("is_ipv6", *request.is_ipv6 ? "true" : "false");
  if (request.page_size) query.emplace_back("page_size", std::to_string(*request.page_size));

  ListIPsResponse out;
  bool counted = false;
  const auto fetch_page = [&](std::optional<int32_t> page) -> Result<PageSize> {
    Query page_query = query;
    if (page) page_query.emplace_back("page", std::to_string(*page));
    const std::string url = client_->RequestURL(path, std::move(page_query));
    Result<http::Response> response = client_->GetResponse(url);
    if (!response) return Fail(response.error());
    IPsPage decoded;
    if (Error e = DecodeAnswer(url, *response, decoded); e.Failed()) return Fail(e);
    // The first page's total is the one reported; later totals still reach FetchPages through
    // PageSize.
    if (!counted) out.total_count = decoded.total_count;
    counted = true;
    for (std::optional<IPRecord>& record : decoded.ips) {
      if (!record) {
        out.ips.emplace_back();
        continue;
      }
      Result<net::IP> address = ParseAddress(record->address);
      if (!address) return Fail(Error::Wrap(address.error(), "GET " + url + ": "));
      out.ips.push_back(IP{std::move(record->id), *address, record->is_ipv6});
    }
    // Null entries count towards the page's size, and moving the ids out above leaves that size
    // unchanged.
    return PageSize{decoded.ips.size(), decoded.total_count};
  };
  Error err = FetchPages("IPs", request.page, options.all_pages, fetch_page);
  if (err.Failed()) return Fail(err);
  return out;
}

}  // namespace platform::scaleway::ipam
