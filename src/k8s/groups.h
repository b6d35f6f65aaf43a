#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/common/conf.h"
#include "src/common/node.h"
#include "src/k8s/records.h"

namespace tarnwatch::k8s {

// The position of the first group of each name in a list of groups.
using GroupIndex = std::unordered_map<std::string, size_t>;
GroupIndex IndexGroups(const common::Groups& groups);

// How Endpoints objects become groups, with the settings they depend on
// (port, protocol, wanted groups, host name).
class GroupBuilder {
 public:
  explicit GroupBuilder(const common::GenericConf& conf) : gconf(conf) {}

  // Appends one node per address of the subset that parses, if the subset
  // has a usable TCP port: the wanted port, or its first TCP port when the
  // wanted port is 0.
  void UpdateEndpoints(const Subset& subset, common::Group& group) const;

  // Builds the group of an object from all its subsets and puts it in place
  // of the group of that name, or at the end. With an index (the position of
  // every group by name, kept up to date here) finding the group does not
  // walk the list, so a listing of many objects stays linear.
  void UpdateEndpointList(common::Groups& groups, std::string_view name, const std::vector<Subset>& subsets,
                          GroupIndex* index = nullptr) const;

  // Keeps the --group groups; without --group, the groups that have a node
  // named like this machine.
  void FilterGroupSlice(common::Groups& groups) const;

  // Whether FilterGroupSlice keeps the group.
  bool Kept(const common::Group& group) const;

  const common::GenericConf& Conf() const { return gconf; }

 private:
  const common::GenericConf& gconf;
};

// The groups of a listing, built object by object as the list decodes them
// (EndpointsListing::Items), in place of the objects: starting from the
// groups given (the --group groups, empty), each object's group is made and
// put in place as UpdateEndpointList does with an index, the pods' names
// moved out of the object. The outcome is that of decoding an EndpointsList
// and giving each of its items to UpdateEndpointList in turn.
//
// With drop_unkept, the groups that FilterGroupSlice would drop are not
// kept whole: an object that is not a --group group is skipped, and without
// --group, a group without this machine's node keeps its name and place but
// no nodes. Once filtered, the groups are the same; the listing never holds
// the nodes of every object.
class ListedGroups final : public platform::json::Sink<Item> {
 public:
  ListedGroups(const GroupBuilder& builder, common::Groups start, bool drop_unkept);

  void Clear() override;
  void Add(Item& item) override;

  common::Groups& Groups() { return groups_; }

 private:
  const GroupBuilder& builder_;
  common::Groups start_;
  bool drop_unkept_;
  common::Groups groups_;
  GroupIndex index_;
};

}  // namespace tarnwatch::k8s
