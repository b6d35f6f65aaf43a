#include "src/k8s/groups.h"

#include <algorithm>
#include <optional>

namespace tarnwatch::k8s {

void GroupBuilder::UpdateEndpoints(const Subset& subset, common::Group& group) const {
  auto wanted = static_cast<uint64_t>(gconf.Port);
  bool usable = false;
  for (const EndpointPort& port : subset.Ports) {
    if (port.Protocol != "TCP") continue;
    if (wanted == 0 || wanted == port.Port) {
      wanted = port.Port;
      usable = true;
    }
  }
  if (!usable) return;
  for (const EndpointAddress& address : subset.Addresses) {
    const std::optional<platform::net::IP> ip = platform::net::IP::Parse(address.IP);
    if (!ip.has_value()) continue;
    const platform::net::IP ip16 = ip->To16();
    std::string name = address.TargetRef.Name.empty() ? ip16.String() : address.TargetRef.Name;
    group.Nodes.push_back(common::Node{std::move(name), gconf.Protocol, wanted, ip16});
  }
}

GroupIndex IndexGroups(const common::Groups& groups) {
  GroupIndex index;
  for (size_t i = 0; i < groups.List.size(); ++i) index.try_emplace(groups.List[i].Name, i);
  return index;
}

void GroupBuilder::UpdateEndpointList(common::Groups& groups, std::string_view name,
                                      const std::vector<Subset>& subsets, GroupIndex* index) const {
  common::Group group{std::string(name), {}};
  for (const Subset& subset : subsets) UpdateEndpoints(subset, group);
  if (index != nullptr) {
    const auto [at, added] = index->try_emplace(group.Name, groups.List.size());
    if (added) {
      groups.List.push_back(std::move(group));
    } else {
      groups.List[at->second] = std::move(group);
    }
    return;
  }
  for (common::Group& existing : groups.List) {
    if (existing.Name == name) {
      existing = std::move(group);
      return;
    }
  }
  groups.List.push_back(std::move(group));
}

void GroupBuilder::FilterGroupSlice(common::Groups& groups) const {
  if (!gconf.SearchGroups.empty()) {
    std::erase_if(groups.List, [&](const common::Group& g) { return !gconf.SearchGroups.Contains(g.Name); });
    return;
  }
  std::erase_if(groups.List, [&](const common::Group& g) {
    return std::none_of(g.Nodes.begin(), g.Nodes.end(),
                        [&](const common::Node& n) { return n.Name == gconf.Host; });
  });
}

}  // namespace tarnwatch::k8s
