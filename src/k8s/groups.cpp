/*
 * Turns the subsets of Endpoints objects into groups of nodes. Two paths share AddNodes:
 * UpdateEndpointList copies from subsets its caller keeps, while ListedGroups::Add consumes each
 * object as it is decoded. Both put a new group in the place of the one with its name, and
 * FilterGroupSlice later drops what Kept refuses. Filtering shifts positions, so it must come
 * after the last update that uses an index.
 */
#include "src/k8s/groups.h"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarnwatch::k8s {

namespace {

// The nodes of one subset (see UpdateEndpoints); with a subset that may be
// changed, the pod names are moved into the nodes rather than copied.
template <typename S>
void AddNodes(const common::GenericConf& gconf, S& subset, common::Group& group) {
  // With 0, the first TCP port matches and its number replaces the 0, so later ports can't take
  // over: 53/UDP, 8080/TCP, 9090/TCP gives 8080. With 443 wanted, the same list gives no nodes.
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
  group.Nodes.reserve(group.Nodes.size() + subset.Addresses.size());
  for (auto& address : subset.Addresses) {
    const std::optional<platform::net::IP> ip = platform::net::IP::Parse(address.IP);
    if (!ip.has_value()) continue;
    const platform::net::IP ip16 = ip->To16();
    std::string name;
    if (address.TargetRef.Name.empty()) {
      // A node without a target name is named by its address, so it never has an empty name.
      name = ip16.String();
    } else if constexpr (std::is_const_v<S>) {
      name = address.TargetRef.Name;
    } else {
      name = std::move(address.TargetRef.Name);
    }
    group.Nodes.push_back(common::Node{std::move(name), gconf.Protocol, wanted, ip16});
  }
}

}  // namespace

void GroupBuilder::UpdateEndpoints(const Subset& subset, common::Group& group) const {
  AddNodes(gconf, subset, group);
}

GroupIndex IndexGroups(const common::Groups& groups) {
  GroupIndex index;
  // try_emplace ignores a repeated name, so the index gives the first match, as the plain search
  // does.
  for (size_t i = 0; i < groups.List.size(); ++i) index.try_emplace(groups.List[i].Name, i);
  return index;
}

// With no subsets the group becomes empty but keeps its place.
void GroupBuilder::UpdateEndpointList(common::Groups& groups, std::string_view name,
                                      const std::vector<Subset>& subsets, GroupIndex* index) const {
  common::Group group{std::string(name), {}};
  for (const Subset& subset : subsets) UpdateEndpoints(subset, group);
  if (index != nullptr) {
    // The size before the push is the position the new group will get.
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

bool GroupBuilder::Kept(const common::Group& group) const {
  if (!gconf.SearchGroups.empty()) return gconf.SearchGroups.Contains(group.Name);
  return std::any_of(group.Nodes.begin(), group.Nodes.end(),
                     [&](const common::Node& n) { return n.Name == gconf.Host; });
}

void GroupBuilder::FilterGroupSlice(common::Groups& groups) const {
  std::erase_if(groups.List, [&](const common::Group& g) { return !Kept(g); });
}

ListedGroups::ListedGroups(const GroupBuilder& builder, common::Groups start, bool drop_unkept)
    : builder_(builder), start_(std::move(start)), drop_unkept_(drop_unkept) {
  Clear();
}

void ListedGroups::Clear() {
  // Copied, not moved, so that a later Clear can start again from the same groups.
  groups_ = start_;
  index_ = IndexGroups(groups_);
}

void ListedGroups::Add(Item& item) {
  // With --group, the kept groups are among those given at the start, in
  // their places, and no other group stays.
  const common::Strings& wanted = builder_.Conf().SearchGroups;
  if (drop_unkept_ && !wanted.empty() && !wanted.Contains(item.Metadata.Name)) return;
  // As UpdateEndpointList with the index, taking the names from the object.
  common::Group group{std::move(item.Metadata.Name), {}};
  for (Subset& subset : item.Subsets) AddNodes(builder_.Conf(), subset, group);
  // The emptied group is still stored below: it must replace an earlier one of the same name,
  // which could otherwise pass the filter.
  if (drop_unkept_ && wanted.empty() && !builder_.Kept(group)) group.Nodes = common::Nodes();
  const auto [at, added] = index_.try_emplace(group.Name, groups_.List.size());
  if (added) {
    groups_.List.push_back(std::move(group));
  } else {
    groups_.List[at->second] = std::move(group);
  }
}

}  // namespace tarnwatch::k8s
