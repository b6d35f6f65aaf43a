#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/fields.h"
#include "platform/scaleway/client.h"

namespace platform::scaleway::instance {

// What this client reads of a server; the API sends much more.
struct ServerPrivateNIC {
  std::string id;

  static constexpr auto kJsonFields = json::Fields(json::Field("id", &ServerPrivateNIC::id));
};

struct Server {
  std::string id;
  std::string name;
  std::vector<std::optional<ServerPrivateNIC>> private_nics;  // null entries stay
  std::optional<std::string> private_ip;                      // null on current servers

  static constexpr auto kJsonFields = json::Fields(
      json::Field("id", &Server::id), json::Field("name", &Server::name),
      json::Field("private_nics", &Server::private_nics), json::Field("private_ip", &Server::private_ip));
};

// GET /instance/v1/zones/{zone}/servers. Only fields that are set are sent.
struct ListServersRequest {
  std::string zone;                  // empty: the client's default zone
  std::vector<std::string> tags;     // sent as one value joined with ","; empty: not sent
  std::optional<std::string> state;  // "running", "stopped", ...
  std::optional<std::string> project;
  std::optional<uint32_t> per_page;
  std::optional<int32_t> page;  // with RequestOptions::all_pages, the first page
};

struct ListServersResponse {
  std::vector<std::optional<Server>> servers;  // null entries stay
  uint32_t total_count = 0;                    // from the X-Total-Count header
};

// The Instance API's operations that this client offers.
class API {
 public:
  explicit API(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  Result<ListServersResponse> ListServers(const ListServersRequest& request,
                                          const RequestOptions& options = {});

 private:
  std::shared_ptr<Client> client_;
};

}  // namespace platform::scaleway::instance
