// libFuzzer target: the answers of the Scaleway APIs as the client reads
// them — server and IP listings with their counts, the API's error bodies,
// and IPAM addresses. The first byte picks the status and the second the
// content type; the rest is the body. Checks that nothing crashes or leaks,
// that every address kept has 4 or 16 bytes, and that an error never shows
// the secret key, even when the body echoes it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/transport.h"
#include "platform/scaleway/client.h"
#include "platform/scaleway/instance.h"
#include "platform/scaleway/ipam.h"

namespace {

namespace scw = platform::scaleway;
using platform::Result;

constexpr std::string_view kSecretKey = "0f1e2d3c-4b5a-4978-8a9b-acbdcedfe0f1";

void Check(bool condition) {
  if (!condition) std::abort();
}

// Gives every request the same answer.
class OneAnswer : public platform::http::Transport {
 public:
  explicit OneAnswer(platform::http::Response response) : response_(std::move(response)) {}
  Result<platform::http::Response> Do(const platform::http::Request&) override { return response_; }

 private:
  platform::http::Response response_;
};

constexpr int kStatuses[] = {200, 200, 200, 204, 400, 401, 403, 404, 409, 412, 423, 429, 500, 503};
constexpr const char* kTypes[] = {"application/json", "application/json; charset=utf-8", "text/plain", ""};

std::shared_ptr<scw::Client> ClientAnswering(platform::http::Response response) {
  scw::Profile profile;
  profile.access_key = "SCWABCDEFGHIJKLMNOPQ";
  profile.secret_key = std::string(kSecretKey);
  profile.default_zone = "fr-par-1";
  profile.default_region = "fr-par";
  const std::vector<scw::ClientOption> options = {
      scw::WithProfile(profile), scw::WithTransport(std::make_shared<OneAnswer>(std::move(response)))};
  Result<std::shared_ptr<scw::Client>> client = scw::NewClient(options);
  Check(client.has_value());
  return *client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);

  if (Result<platform::net::IP> address = scw::ipam::ParseAddress(body)) {
    Check(address->size() == 0 || address->size() == 4 || address->size() == 16);
  }

  platform::http::Response response;
  response.proto = "HTTP/1.1";
  response.status_code = kStatuses[data[0] % std::size(kStatuses)];
  if (const char* type = kTypes[data[1] % std::size(kTypes)]; *type != '\0') {
    response.header.Set("Content-Type", type);
  }
  // A count taken from the body, so that paging is exercised too.
  response.header.Set("X-Total-Count", std::to_string(data[1]));
  // Bodies that echo the secret key must not get it into an error.
  response.body = std::string(body) + (data[0] & 0x80 ? std::string(kSecretKey) : std::string());
  std::shared_ptr<scw::Client> client = ClientAnswering(response);

  scw::instance::ListServersRequest servers;
  servers.tags = {"web"};
  Result<scw::instance::ListServersResponse> listed =
      scw::instance::API(client).ListServers(servers, {.all_pages = (data[1] & 1) != 0});
  if (!listed) Check(listed.error().Message().find(kSecretKey) == std::string::npos);

  scw::ipam::ListIPsRequest ips;
  ips.resource_id = "id";
  Result<scw::ipam::ListIPsResponse> found = scw::ipam::API(client).ListIPs(ips);
  if (found) {
    for (const auto& ip : found->ips) {
      if (ip) Check(ip->address.size() == 0 || ip->address.size() == 4 || ip->address.size() == 16);
    }
  } else {
    Check(found.error().Message().find(kSecretKey) == std::string::npos);
  }
  return 0;
}
