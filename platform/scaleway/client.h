#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/scaleway/config.h"
#include "platform/scaleway/transport.h"

namespace platform::scaleway {

inline constexpr std::string_view kDefaultAPIURL = "https://api.scaleway.com";
inline constexpr std::string_view kDefaultUserAgent = "scaleway-api-client";

// What a client is made from. Options (below) fill it in order, each later
// one overriding what the earlier ones set.
struct Settings {
  // An access key alone sends no credential at all; a secret key, with or
  // without an access key, is sent in X-Auth-Token and both are checked.
  std::optional<std::string> access_key;
  std::optional<std::string> secret_key;
  std::string api_url = std::string(kDefaultAPIURL);
  bool insecure = false;
  std::optional<std::string> default_organization_id;
  std::optional<std::string> default_project_id;
  std::optional<std::string> default_region;
  std::optional<std::string> default_zone;
  std::string user_agent = std::string(kDefaultUserAgent);
  // Null: NewClient makes one with NewHttpTransport (with insecure).
  std::shared_ptr<Transport> transport;
};

using ClientOption = std::function<void(Settings&)>;

// Every field the profile holds (keys, API URL, insecure, the defaults,
// the user agent).
ClientOption WithProfile(Profile profile);
ClientOption WithDefaultProjectID(std::string project_id);
ClientOption WithUserAgent(std::string user_agent);
ClientOption WithTransport(std::shared_ptr<Transport> transport);

// Per-call options of the list operations.
struct RequestOptions {
  // Fetch every page and return their items together.
  bool all_pages = false;
};

// A query string's parameters, in the order given; Encode sorts them by key
// and percent-encodes them as Go's url.Values does.
using Query = std::vector<std::pair<std::string, std::string>>;
std::string EncodeQuery(Query query);

// Holds the settings and sends the requests of the API objects (instance.h,
// ipam.h). A client is used by one thread at a time.
class Client {
 public:
  const std::optional<std::string>& DefaultProjectID() const { return settings_.default_project_id; }
  const std::optional<std::string>& DefaultOrganizationID() const {
    return settings_.default_organization_id;
  }
  const std::optional<std::string>& DefaultRegion() const { return settings_.default_region; }
  const std::optional<std::string>& DefaultZone() const { return settings_.default_zone; }

  // GET of api_url + path + "?" + query: X-Auth-Token when a secret key is
  // set, User-Agent, Accept: application/json. The body of a 2xx answer;
  // any other status gives a ResponseError (errors.h).
  Result<std::string> Get(std::string_view path, Query query);
  // As Get, for an address that RequestURL made, with the whole response
  // (the Instance API gives its total in a header). Listings keep the
  // address for their own errors, so it is made once.
  Result<http::Response> GetResponse(const std::string& url);
  // The address that Get asks for: api_url + path, and "?" and the encoded
  // query when it has parameters.
  std::string RequestURL(std::string_view path, Query query) const;

 private:
  friend Result<std::shared_ptr<Client>> NewClient(std::span<const ClientOption> options);
  explicit Client(Settings settings) : settings_(std::move(settings)) {}

  Settings settings_;
};

// Applies options in order to the default settings and checks the result,
// in this order, the first failure being the error: the credential (when a
// secret key is set: an access key SCW followed by 17 upper-case letters or
// digits, a secret key that is a UUID), the default organization and project
// (UUIDs), region and zone (their forms), the user agent, the API URL (a URL
// without a trailing slash). No error quotes the secret key. With insecure,
// writes one warning line to standard error.
Result<std::shared_ptr<Client>> NewClient(std::span<const ClientOption> options);

}  // namespace platform::scaleway
