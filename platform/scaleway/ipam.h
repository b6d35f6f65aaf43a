#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/net/ip.h"
#include "platform/scaleway/client.h"

namespace platform::scaleway::ipam {

// What this client reads of an IP record; the API sends much more.
struct IP {
  std::string id;
  // The host part of the record's address ("172.16.16.2/22" gives
  // 172.16.16.2; a bare address is taken whole); empty when the record's
  // address is empty.
  net::IP address;
  bool is_ipv6 = false;
};

// GET /ipam/v1/regions/{region}/ips. Only fields that are set are sent.
struct ListIPsRequest {
  std::string region;  // empty: the client's default region
  std::optional<std::string> project_id;
  std::optional<std::string> resource_id;
  std::optional<std::string> resource_type;  // "instance_server", "instance_private_nic", ...
  std::optional<bool> is_ipv6;
  std::optional<uint32_t> page_size;
  std::optional<int32_t> page;  // with RequestOptions::all_pages, the first page
};

struct ListIPsResponse {
  uint64_t total_count = 0;
  std::vector<std::optional<IP>> ips;  // null entries stay
};

// The host part of an address as the API writes it: "172.16.16.2/22" gives
// 172.16.16.2, a bare address is taken whole and "" gives the empty address.
// Fails for anything else (a host that does not parse, a prefix length that
// is not a number or too long for the family):
//   invalid IP address '10.0.0.300/24'
Result<net::IP> ParseAddress(std::string_view text);

// The IPAM API's operations that this client offers. An address that does
// not parse fails the whole answer.
class API {
 public:
  explicit API(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  Result<ListIPsResponse> ListIPs(const ListIPsRequest& request, const RequestOptions& options = {});

 private:
  std::shared_ptr<Client> client_;
};

}  // namespace platform::scaleway::ipam
