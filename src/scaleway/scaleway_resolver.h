#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/environment.h"
#include "platform/base/error.h"
#include "platform/net/ip.h"
#include "platform/scaleway/client.h"
#include "platform/scaleway/instance.h"
#include "src/common/conf.h"
#include "src/common/node.h"
#include "src/scaleway/listers.h"

namespace tarnwatch::scaleway {

// The steps below are called through these values, which hold the real
// operations; tests put their own in place.

// A snapshot of the process's environment, taken by CheckConf: the
// configuration file's location and profile, and the SCW_* settings.
extern std::function<platform::Environment()> processEnvironment;
// The API client, made from options applied in order; it checks the
// settings and sends nothing.
extern std::function<platform::Result<std::shared_ptr<scw::Client>>(const std::vector<scw::ClientOption>&)>
    newClient;
extern std::function<std::unique_ptr<serverLister>(std::shared_ptr<scw::Client>)> newInstanceAPI;
extern std::function<std::unique_ptr<ipLister>(std::shared_ptr<scw::Client>)> newIPAMAPI;

// The server's name as a node name: every byte other than an ASCII letter or
// digit, '-', '.' or '_' becomes '-', one per character (a character of
// several bytes gives one '-').
std::string sanitizeName(std::string_view name);

// The source whose groups are the running Scaleway instances that carry the
// group's name as a tag, in one or more zones. Each server gives one node,
// with the first address found: its own IPAM address, then one of its
// private interfaces', then its legacy private address.
class ScalewayResolver : public common::Resolver {
 public:
  // Checks that groups are given, builds the client (configuration file,
  // SCW_* variables, --projectid) and checks the zones. Nothing is sent:
  // missing credentials show in the first pass.
  platform::Error CheckConf() override;
  void InitConfParser(common::GenericConf& gconf) override;
  // One pass: each group in each zone, one request after the other. The
  // first failure ends the pass with the groups finished before it.
  common::Groups Resolve() override;

  // The client from the active profile of the configuration file (skipped
  // without a word when the file or the profile cannot be had), then the
  // SCW_* variables that are set, then projectID when not empty.
  platform::Result<std::shared_ptr<scw::Client>> buildClient(const std::string& projectID);
  // Every running server of the zone tagged with group, all pages.
  platform::Result<std::vector<std::optional<scw::instance::Server>>> listRunningServers(
      const std::string& zone, const std::string& group);
  // The server's address, or the empty address when it has none.
  platform::Result<platform::net::IP> resolveServerIP(const std::string& region,
                                                      const scw::instance::Server& server);
  // The first IPv4 address that IPAM holds for the resource, else its first
  // other address, else the empty address.
  platform::Result<platform::net::IP> ipFromIPAM(const std::string& region, const std::string& resourceID,
                                                 const std::string& resourceType);

  const std::string& ResolvedProjectID() const { return resolvedProjectID; }
  const std::vector<std::string>& ParsedZones() const { return parsedZones; }

 private:
  // The groups of one pass, without the address-family filter.
  platform::Error resolveGroups(common::Groups& answer);

  common::Strings zones;
  std::string projectID;
  std::string resolvedProjectID;
  std::vector<std::string> parsedZones;
  common::GenericConf* gconf = nullptr;
  std::unique_ptr<serverLister> instAPI;
  std::unique_ptr<ipLister> ipamAPI;
  common::Sleeper sleeper;
};

}  // namespace tarnwatch::scaleway
