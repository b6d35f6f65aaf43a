/*
 * Compares two answers in a fixed order and stops at the first mismatch. CompareDomDicts checks
 * the number of groups, sorts both sides, then walks them in step and leaves each pair of nodes to
 * CompareNodes. The mismatch travels back as an Error, and a default Error means equal.
 */
#include "src/common/compare.h"

#include <string>
#include <string_view>

namespace tarnwatch::common {

platform::Error CompareDomDicts(Groups& first, Groups& second) {
  if (first.List.size() != second.List.size()) return platform::Error("different lengths");
  // Both loops pair entries by index, so unsorted lists would differ on order alone. The size
  // check above keeps second.List[i] in range.
  first.Sort();
  second.Sort();
  for (size_t i = 0; i < first.List.size(); ++i) {
    const Group& a = first.List[i];
    const Group& b = second.List[i];
    if (a.Name != b.Name) return platform::Error(a.Name + " vs " + b.Name);
    if (a.Nodes.size() != b.Nodes.size()) return platform::Error("groups have different node lengths");
    for (size_t j = 0; j < a.Nodes.size(); ++j) {
      if (platform::Error e = CompareNodes(a.Nodes[j], b.Nodes[j]); e.Failed()) return e;
    }
  }
  return {};
}

namespace {

platform::Error Differ(std::string_view what, std::string_view first, std::string_view second) {
  return platform::Error("different node " + std::string(what) + ": (" + std::string(first) + ") and (" +
                         std::string(second) + ")");
}

}  // namespace

// The port is checked before the address, so nodes that differ in both report only the ports.
platform::Error CompareNodes(const Node& first, const Node& second) {
  if (first.Name != second.Name) return Differ("names", first.Name, second.Name);
  if (first.Proto != second.Proto) return Differ("protos", first.Proto, second.Proto);
  if (first.Port != second.Port)
    return Differ("ports", std::to_string(first.Port), std::to_string(second.Port));
  // Equal() is true exactly when the standard texts are equal.
  if (!first.IP.Equal(second.IP)) return Differ("ips", first.IP.String(), second.IP.String());
  return {};
}

}  // namespace tarnwatch::common
