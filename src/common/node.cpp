/*
 * Edits the answer of a pass in place: nodes are filed under named groups, cut down to one address
 * family, renamed when their address is local, and sorted. The methods work directly on List and
 * keep no index beside it, so groups are found by scanning and List may be changed freely between
 * calls.
 */
#include "src/common/node.h"

#include <algorithm>
#include <unordered_set>

#include "platform/net/host.h"

namespace tarnwatch::common {

namespace {

// The scan runs backwards so that the last of several equal names wins. The reference points into
// the vector and is good only until the next group is appended.
Group& GroupNamed(GroupSlice& list, std::string_view name) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->Name == name) return *it;
  }
  list.push_back(Group{std::string(name), {}});
  return list.back();
}

}  // namespace

void Groups::AddNode(std::string_view name) { GroupNamed(List, name); }

void Groups::AddNode(std::string_view name, const Node& node) {
  GroupNamed(List, name).Nodes.push_back(node);
}

void Groups::FilterAF(int64_t family) {
  if (family != kIPv4Only && family != kIPv6Only) return;
  const bool want_v4 = family == kIPv4Only;
  for (Group& group : List) {
    // The test is "IPv4 or not", so a node with an unset address is dropped for family 1 and kept
    // for family 2.
    std::erase_if(group.Nodes, [&](const Node& node) { return node.IP.IsV4() != want_v4; });
  }
}

platform::Error Groups::ReplaceWithHost(std::string_view host) {
  const platform::Result<std::vector<platform::net::IP>> local = platform::net::InterfaceAddrs();
  if (!local.has_value()) return local.error();
  return ReplaceWithHost(host, *local);
}

platform::Error Groups::ReplaceWithHost(std::string_view host, const std::vector<platform::net::IP>& local) {
  // Addresses are compared as text, which lets an IPv4 address held in 16-byte form match its
  // 4-byte form.
  std::unordered_set<std::string> local_texts;
  for (const platform::net::IP& ip : local) local_texts.insert(ip.String());

  std::string remembered;
  std::string text;
  for (Group& group : List) {
    for (Node& node : group.Nodes) {
      // AppendString adds to what is there, so the reused buffer must be emptied for each node.
      text.clear();
      node.IP.AppendString(text);
      if (!local_texts.contains(text)) continue;
      if (!remembered.empty() && remembered != text) {
        std::string message = "Ambiguous: two different local addresses (";
        message.append(remembered).append(" and ").append(text).append(") found in results");
        return platform::Error(message);
      }
      node.Name = host;
      remembered = text;
    }
  }
  return {};
}

void Groups::Sort() {
  const auto by_name = [](const auto& a, const auto& b) { return a.Name < b.Name; };
  // std::sort is not stable, so groups or nodes with equal names may end up in any order among
  // themselves.
  std::sort(List.begin(), List.end(), by_name);
  for (Group& group : List) std::sort(group.Nodes.begin(), group.Nodes.end(), by_name);
}

}  // namespace tarnwatch::common
