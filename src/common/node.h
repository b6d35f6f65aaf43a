#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/time.h"
#include "platform/net/ip.h"

namespace tarnwatch::common {

// One backend that can be contacted. The field names are seen by users:
// templates reach them as .Name, .Proto, .Port and .IP.
struct Node {
  std::string Name;
  std::string Proto;
  uint64_t Port = 0;
  platform::net::IP IP;
};

using Nodes = std::vector<Node>;

// One named cluster; an empty group stays in the answer.
struct Group {
  std::string Name;
  common::Nodes Nodes;
};

using GroupSlice = std::vector<Group>;

// Values of AddressFamily and of FilterAF's argument.
enum AddressFamily : int64_t { kAnyFamily = 0, kIPv4Only = 1, kIPv6Only = 2 };

// The answer of one pass: the groups, the failure of the pass (none on
// success), when the main loop received it and the command line.
struct Groups {
  GroupSlice List;
  platform::Error Err;
  platform::Time Time;
  std::string Command;

  // Makes sure a group of that name exists (appended at the end when none
  // does); when several bear the name, the last one is used. With a node,
  // appends a copy of it to that group.
  void AddNode(std::string_view name);
  void AddNode(std::string_view name, const Node& node);

  // Keeps only IPv4 nodes (family 1) or only the others (family 2); any other
  // family keeps everything. Groups are never removed, node order is kept.
  void FilterAF(int64_t family);

  // Gives the host name to every node whose address is one of the machine's
  // interface addresses. All such nodes must share one address: a second,
  // different local address stops the walk with an "Ambiguous" error (names
  // given before it stay).
  platform::Error ReplaceWithHost(std::string_view host);
  // The same, with the local addresses given.
  platform::Error ReplaceWithHost(std::string_view host, const std::vector<platform::net::IP>& local);

  // Groups by name, then each group's nodes by name; names compare as bytes.
  void Sort();
};

}  // namespace tarnwatch::common
