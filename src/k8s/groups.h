#pragma once

#include <string_view>
#include <vector>

#include "src/common/conf.h"
#include "src/common/node.h"
#include "src/k8s/records.h"

namespace tarnwatch::k8s {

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
  // of the group of that name, or at the end.
  void UpdateEndpointList(common::Groups& groups, std::string_view name,
                          const std::vector<Subset>& subsets) const;

  // Keeps the --group groups; without --group, the groups that have a node
  // named like this machine.
  void FilterGroupSlice(common::Groups& groups) const;

 private:
  const common::GenericConf& gconf;
};

}  // namespace tarnwatch::k8s
