/*
 * Turns group names into node lists by asking the Instance API for tagged running servers and IPAM
 * for their addresses. InitConfParser must come first, as it stores the configuration pointer;
 * CheckConf then makes the zones and API objects that each Resolve uses. Requests run one after
 * the other, and an error climbs from the request helpers through resolveGroups into the answer.
 * The replaceable functions are called while CheckConf runs, so a substitute must be in place
 * before it.
 */
#include "src/scaleway/scaleway_resolver.h"

#include "platform/base/quote.h"
#include "platform/base/task.h"
#include "platform/base/utf8.h"
#include "platform/scaleway/config.h"
#include "platform/scaleway/locality.h"

namespace tarnwatch::scaleway {

using platform::Error;
using platform::Result;
using platform::net::IP;

namespace {

// Sent as the User-Agent unless the configuration or SCW_USER_AGENT names
// another.
constexpr std::string_view kUserAgent = "tarnwatch";

bool IsNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace

std::function<platform::Environment()> processEnvironment = [] {
  return platform::Environment::FromProcess();
};

std::function<Result<std::shared_ptr<scw::Client>>(const std::vector<scw::ClientOption>&)> newClient =
    [](const std::vector<scw::ClientOption>& options) { return scw::NewClient(options); };

std::function<std::unique_ptr<serverLister>(std::shared_ptr<scw::Client>)> newInstanceAPI =
    [](std::shared_ptr<scw::Client> client) -> std::unique_ptr<serverLister> {
  return std::make_unique<instanceAPI>(std::move(client));
};

std::function<std::unique_ptr<ipLister>(std::shared_ptr<scw::Client>)> newIPAMAPI =
    [](std::shared_ptr<scw::Client> client) -> std::unique_ptr<ipLister> {
  return std::make_unique<ipamAPI>(std::move(client));
};

std::string sanitizeName(std::string_view name) {
  std::string clean;
  clean.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (IsNameByte(c)) {
      clean.push_back(static_cast<char>(c));
      ++i;
    } else {
      // One '-' per character, as Go counts them: an invalid byte is one.
      clean.push_back('-');
      // The remainder is not empty here, and the decoded size carries i past the whole character:
      // in "é1" the two bytes of é give one '-', and the loop goes on at '1'.
      i += static_cast<size_t>(platform::utf8::DecodeRune(name.substr(i)).size);
    }
  }
  return clean;
}

void ScalewayResolver::InitConfParser(common::GenericConf& conf) {
  conf.Flags.Var(
      &zones, "zone",
      "Scaleway zone (e.g. fr-par-1). Can be specified multiple times. Defaults to the SDK default zone "
      "(SCW_DEFAULT_ZONE environment variable or the active profile).");
  projectID.clear();
  conf.Flags.StringVar(
      &projectID, "projectid", "",
      "Scaleway project ID. Defaults to the SCW_DEFAULT_PROJECT_ID environment variable or the "
      "active profile.");
  // CheckConf and each pass read the settings through this pointer, so conf must outlive its use
  // by the resolver.
  gconf = &conf;
}

Result<std::shared_ptr<scw::Client>> ScalewayResolver::buildClient(const std::string& project) {
  const platform::Environment env = processEnvironment();
  std::vector<scw::ClientOption> options;
  options.push_back(scw::WithUserAgent(std::string(kUserAgent)));
  // A missing or broken file, or a profile it does not hold, leaves the
  // variables alone to decide; nothing is printed, as standard output may
  // be a rendered file.
  if (Result<scw::Config> config = scw::LoadConfig(env)) {
    if (Result<scw::Profile> profile = scw::ActiveProfile(*config, env)) {
      options.push_back(scw::WithProfile(std::move(*profile)));
    }
  }
  // Options apply in order and later ones win, so file, variables and flag must be added in this
  // order. A profile zone nl-ams-1 with SCW_DEFAULT_ZONE=pl-waw-3 gives pl-waw-3.
  options.push_back(scw::WithProfile(scw::LoadEnvProfile(env)));
  // An empty flag adds no option, which leaves the project from the profile or the variables in
  // force.
  if (!project.empty()) options.push_back(scw::WithDefaultProjectID(project));
  return newClient(options);
}

Error ScalewayResolver::CheckConf() {
  // Comes before the client is built, so a command without a group gets this message even when its
  // Scaleway settings are bad too.
  if (gconf->SearchGroups.empty()) return Error("no group given");
  Result<std::shared_ptr<scw::Client>> client = buildClient(projectID);
  if (!client) return Error::Wrap(client.error(), "scaleway unable to instantiate client: ");
  resolvedProjectID = (*client)->DefaultProjectID().value_or("");

  parsedZones.clear();
  if (zones.empty()) {
    const std::optional<std::string>& zone = (*client)->DefaultZone();
    if (!zone)
      return Error("scaleway no zone given (neither via --zone nor SCW_DEFAULT_ZONE / active profile)");
    parsedZones.push_back(*zone);
  } else {
    // Order and duplicates are kept: a zone given twice is listed twice in each pass, and its
    // servers appear twice in the group.
    for (const std::string& value : zones) {
      Result<std::string> zone = scw::ParseZone(value);
      if (!zone) return Error::Wrap(zone.error(), "scaleway invalid zone " + platform::Quote(value) + ": ");
      parsedZones.push_back(std::move(*zone));
    }
  }

  // Made only after the client and each zone have passed their checks, so a failed start makes no
  // API object.
  instAPI = newInstanceAPI(*client);
  ipamAPI = newIPAMAPI(*client);
  sleeper.Interval = gconf->Interval;
  sleeper.Reset();
  return {};
}

Result<std::vector<std::optional<scw::instance::Server>>> ScalewayResolver::listRunningServers(
    const std::string& zone, const std::string& group) {
  scw::instance::ListServersRequest request;
  request.zone = zone;
  request.tags = {group};
  request.state = "running";
  // With no project known the field stays unset, and the request carries no project at all.
  if (!resolvedProjectID.empty()) request.project = resolvedProjectID;
  Result<scw::instance::ListServersResponse> response = instAPI->ListServers(request, {.all_pages = true});
  if (!response) return platform::Fail(response.error());
  return std::move(response->servers);
}

Result<IP> ScalewayResolver::ipFromIPAM(const std::string& region, const std::string& resourceID,
                                        const std::string& resourceType) {
  scw::ipam::ListIPsRequest request;
  request.region = region;
  request.resource_id = resourceID;
  request.resource_type = resourceType;
  if (!resolvedProjectID.empty()) request.project_id = resolvedProjectID;
  // When neither single family is asked for, is_ipv6 stays unset and IPAM may answer with both.
  if (gconf->AddressFamily == common::kIPv4Only) request.is_ipv6 = false;
  if (gconf->AddressFamily == common::kIPv6Only) request.is_ipv6 = true;
  Result<scw::ipam::ListIPsResponse> response = ipamAPI->ListIPs(request, {.all_pages = true});
  if (!response) return platform::Fail(response.error());

  // Points into response, which lives until the return below has copied the address out.
  const IP* other = nullptr;
  for (const std::optional<scw::ipam::IP>& record : response->ips) {
    if (!record || record->address.empty()) continue;
    if (record->address.IsV4()) return record->address;
    if (other == nullptr) other = &record->address;
  }
  return other != nullptr ? *other : IP();
}

Result<IP> ScalewayResolver::resolveServerIP(const std::string& region, const scw::instance::Server& server) {
  Result<IP> own = ipFromIPAM(region, server.id, "instance_server");
  // Ends the search on an error as well as on an address. Only a successful empty answer moves on
  // to the interfaces, so an IPAM failure is passed up and not covered by a fallback address.
  if (!own || !own->empty()) return own;
  for (const std::optional<scw::instance::ServerPrivateNIC>& nic : server.private_nics) {
    if (!nic || nic->id.empty()) continue;
    Result<IP> address = ipFromIPAM(region, nic->id, "instance_private_nic");
    if (!address || !address->empty()) return address;
  }
  if (server.private_ip && !server.private_ip->empty()) {
    // Text that does not parse falls through to the empty address, which leaves the server out
    // without failing the pass.
    if (std::optional<IP> legacy = IP::Parse(*server.private_ip)) return legacy->To16();
  }
  return IP();
}

Error ScalewayResolver::resolveGroups(common::Groups& answer) {
  for (const std::string& name : gconf->SearchGroups) {
    // One group gathers the servers of all zones, in zone order.
    common::Group group{name, {}};
    for (const std::string& zone : parsedZones) {
      Result<std::string> region = scw::ZoneRegion(zone);
      if (!region) return region.error();
      Result<std::vector<std::optional<scw::instance::Server>>> servers = listRunningServers(zone, name);
      if (!servers) return servers.error();
      for (const std::optional<scw::instance::Server>& server : *servers) {
        if (!server) continue;
        Result<IP> address = resolveServerIP(*region, *server);
        if (!address) return address.error();
        // A server without an address gives no node and is not an error.
        if (address->empty()) continue;
        group.Nodes.push_back(common::Node{server->name.empty() ? server->id : sanitizeName(server->name),
                                           gconf->Protocol, static_cast<uint64_t>(gconf->Port), *address});
      }
    }
    // Reached only after the last zone, so a failure in a later zone drops the unfinished group
    // whole, along with the nodes already found for it.
    answer.List.push_back(std::move(group));
  }
  return {};
}

common::Groups ScalewayResolver::Resolve() {
  sleeper.SleepRemainingInterval();
  common::Groups answer;
  const Error err = platform::CallCatching([&] { return resolveGroups(answer); });
  if (err.Failed()) {
    // The groups finished before the failure stay in the answer.
    answer.Err = err;
    return answer;
  }
  answer.FilterAF(gconf->AddressFamily);
  return answer;
}

}  // namespace tarnwatch::scaleway
