/*
 * Checks how the subsets of Endpoints objects become groups of nodes, from the choice of a port to
 * the final filter. Small helpers build the configuration and the inputs, and others flatten
 * groups to strings, so that one comparison covers content and order. The earlier tests drive
 * GroupBuilder directly. The last one takes its path of updating, then filtering, as the
 * reference, and asks that ListedGroups, fed one object at a time, end with the same groups.
 */
#include "src/k8s/groups.h"

#include <gtest/gtest.h>

namespace tarnwatch::k8s {
namespace {

// The groups go in through Set, one call a name. The host is fixed to "myhost", the node name that
// the filter looks for when no group is wanted.
std::unique_ptr<common::GenericConf> Conf(int64_t port, const std::vector<std::string>& groups = {}) {
  auto c = std::make_unique<common::GenericConf>("tarnwatch k8s");
  c->Port = port;
  c->Protocol = "http";
  c->Host = "myhost";
  for (const std::string& g : groups) EXPECT_FALSE(c->SearchGroups.Set(g).Failed());
  return c;
}

EndpointAddress Addr(std::string ip, std::string target = "") {
  EndpointAddress a;
  a.IP = std::move(ip);
  a.TargetRef.Name = std::move(target);
  return a;
}

// "name=ip:port" for every node of the group.
std::vector<std::string> Nodes(const common::Group& g) {
  std::vector<std::string> out;
  for (const common::Node& n : g.Nodes) {
    out.push_back(n.Name + "=" + n.IP.String() + ":" + std::to_string(n.Port));
    EXPECT_EQ(n.IP.size(), 16u) << "addresses are held in their 16-byte form";
    EXPECT_EQ(n.Proto, "http");
  }
  return out;
}

TEST(GroupBuilderTest, PortChoiceAndAddresses) {
  const Subset tcp81_82{{Addr("10.0.0.1", "pod-a"), Addr("10.0.0.2")}, {{81, "TCP"}, {82, "TCP"}}};
  const Subset udp53{{Addr("10.0.0.3", "dns")}, {{53, "UDP"}}};
  // With port 0 this subset must give 93: "tcp", the empty protocol and "SCTP" are all passed
  // over, as only an exact "TCP" counts. The address that does not parse gives no node, and its
  // neighbours are kept.
  const Subset mixed{{Addr("10.0.0.4", "x"), Addr("not-an-ip", "bad"), Addr("2001:db8::4")},
                     {{90, "tcp"}, {91, ""}, {92, "SCTP"}, {93, "TCP"}}};
  const Subset no_addresses{{}, {{80, "TCP"}}};
  struct Case {
    int64_t port;
    Subset subset;
    std::vector<std::string> nodes;
  };
  // Port 0 takes the first TCP port, here 81 and not 82. Any other port must be listed by the
  // subset as TCP: 83 is absent and 53 is UDP, so both give no nodes.
  const Case cases[] = {
      {0, tcp81_82, {"pod-a=10.0.0.1:81", "10.0.0.2=10.0.0.2:81"}},
      {82, tcp81_82, {"pod-a=10.0.0.1:82", "10.0.0.2=10.0.0.2:82"}},
      {83, tcp81_82, {}},
      {80, tcp81_82, {}},
      {0, udp53, {}},
      {53, udp53, {}},
      {0, mixed, {"x=10.0.0.4:93", "2001:db8::4=2001:db8::4:93"}},
      {0, no_addresses, {}},
  };
  for (const Case& c : cases) {
    const auto conf = Conf(c.port);
    common::Group g{"svc", {}};
    GroupBuilder(*conf).UpdateEndpoints(c.subset, g);
    EXPECT_EQ(Nodes(g), c.nodes) << "port " << c.port;
  }
}

// With port 0 the choice is made afresh for each subset, so one group can hold nodes on 81 and on
// 82.
TEST(GroupBuilderTest, EachSubsetChoosesItsOwnPort) {
  const auto conf = Conf(0);
  common::Groups groups;
  GroupBuilder(*conf).UpdateEndpointList(
      groups, "svc",
      {Subset{{Addr("10.0.0.1", "a")}, {{81, "TCP"}}}, Subset{{Addr("10.0.0.2", "b")}, {{82, "TCP"}}}});
  ASSERT_EQ(groups.List.size(), 1u);
  EXPECT_EQ(Nodes(groups.List[0]), (std::vector<std::string>{"a=10.0.0.1:81", "b=10.0.0.2:82"}));
}

TEST(GroupBuilderTest, UpdateReplacesInPlaceOrAppends) {
  const auto conf = Conf(80);
  const GroupBuilder b(*conf);
  for (const bool indexed : {false, true}) {
    common::Groups groups;
    groups.AddNode("a");
    groups.AddNode("b");
    // The index is made before "c" exists. The second update of "c" must still find the group that
    // the first one appended, or the list would have four entries instead of three.
    GroupIndex index = IndexGroups(groups);
    GroupIndex* use = indexed ? &index : nullptr;
    b.UpdateEndpointList(groups, "a", {Subset{{Addr("10.0.0.1", "pod")}, {{80, "TCP"}}}}, use);
    b.UpdateEndpointList(groups, "c", {}, use);
    b.UpdateEndpointList(groups, "c", {Subset{{Addr("10.0.0.3", "pod-c")}, {{80, "TCP"}}}}, use);
    b.UpdateEndpointList(groups, "b", {}, use);
    ASSERT_EQ(groups.List.size(), 3u) << indexed;
    EXPECT_EQ(groups.List[0].Name, "a");
    EXPECT_EQ(Nodes(groups.List[0]), (std::vector<std::string>{"pod=10.0.0.1:80"}));
    EXPECT_EQ(groups.List[1].Name, "b");
    EXPECT_TRUE(groups.List[1].Nodes.empty()) << "a group without nodes is still put in";
    EXPECT_EQ(groups.List[2].Name, "c");
    EXPECT_EQ(Nodes(groups.List[2]), (std::vector<std::string>{"pod-c=10.0.0.3:80"}));
  }
}

TEST(GroupBuilderTest, FilterKeepsWantedOrHostNamedGroups) {
  const auto node = [](std::string name) { return common::Node{std::move(name), "http", 80, {}}; };
  common::Groups all;
  all.List = {common::Group{"a", {node("other")}}, common::Group{"b", {node("myhost")}},
              common::Group{"c", {node("x"), node("myhost")}}, common::Group{"d", {}}};
  struct Case {
    std::vector<std::string> wanted;
    std::vector<std::string> kept;
  };
  // Without wanted names, one node called "myhost" anywhere in the group is enough, so "c" stays.
  // With them the host no longer matters: "a" stays without it and "d" stays empty. Names match by
  // case, and an unknown "zzz" adds nothing.
  const Case cases[] = {
      {{}, {"b", "c"}},
      {{"a", "d"}, {"a", "d"}},
      {{"b", "zzz"}, {"b"}},
      {{"A"}, {}},
  };
  for (const Case& c : cases) {
    const auto conf = Conf(80, c.wanted);
    common::Groups groups = all;
    GroupBuilder(*conf).FilterGroupSlice(groups);
    std::vector<std::string> kept;
    for (const common::Group& g : groups.List) kept.push_back(g.Name);
    EXPECT_EQ(kept, c.kept) << ::testing::PrintToString(c.wanted);
  }
}

Item Object(std::string name, std::vector<Subset> subsets) {
  Item item;
  item.Metadata.Name = std::move(name);
  item.Subsets = std::move(subsets);
  return item;
}

std::vector<std::string> Names(const common::Groups& groups) {
  std::vector<std::string> out;
  for (const common::Group& g : groups.List) out.push_back(g.Name + ":" + std::to_string(g.Nodes.size()));
  return out;
}

TEST(ListedGroupsTest, SameGroupsAsTheListOnceFiltered) {
  const auto on = [](std::string ip, std::string pod) {
    return std::vector<Subset>{Subset{{Addr(std::move(ip), std::move(pod))}, {{80, "TCP"}}}};
  };
  // "a" and "c" come twice, and the later object replaces the earlier one in its first position.
  // So "a" ends up with the host and "c" without it.
  const std::vector<Item> items = {
      Object("a", on("10.0.0.1", "other")),  Object("b", on("10.0.0.2", "myhost")),
      Object("c", on("10.0.0.3", "myhost")), Object("a", on("10.0.0.4", "myhost")),
      Object("c", on("10.0.0.5", "other")),  Object("d", {}),
  };
  struct Case {
    std::vector<std::string> wanted;
    std::vector<std::string> unfiltered_dropping;  // with drop_unkept, before the filter
    std::vector<std::string> kept;
  };
  // Without wanted names, a group that the filter would drop keeps its place but not its nodes:
  // "c" had one, then its second object left "c:0". With wanted names, "a" and "b" leave no entry
  // at all.
  const Case cases[] = {
      {{}, {"a:1", "b:1", "c:0", "d:0"}, {"a:1", "b:1"}},
      {{"c", "zzz", "d"}, {"c:1", "zzz:0", "d:0"}, {"c:1", "zzz:0", "d:0"}},
  };
  for (const Case& c : cases) {
    const auto conf = Conf(80, c.wanted);
    const GroupBuilder b(*conf);
    common::Groups start;
    for (const std::string& name : c.wanted) start.AddNode(name);

    common::Groups want = start;
    for (const Item& item : items) b.UpdateEndpointList(want, item.Metadata.Name, item.Subsets);
    b.FilterGroupSlice(want);
    EXPECT_EQ(Names(want), c.kept);

    for (const bool drop : {false, true}) {
      ListedGroups listed(b, start, drop);
      // Add is given a copy, so items stays whole for the later rounds.
      Item first = items[0];
      listed.Add(first);
      listed.Clear();  // a second list in the document: the first is forgotten
      for (Item item : items) listed.Add(item);
      common::Groups got = listed.Groups();
      if (drop) {
        EXPECT_EQ(Names(got), c.unfiltered_dropping);
      }
      b.FilterGroupSlice(got);
      EXPECT_EQ(Names(got), c.kept) << drop;
      // The name checks above do not stop the test, so the lists may differ in length here; the
      // loop ends with the shorter one.
      for (size_t i = 0; i < got.List.size() && i < want.List.size(); ++i) {
        EXPECT_EQ(Nodes(got.List[i]), Nodes(want.List[i]));
      }
    }
  }
}

}  // namespace
}  // namespace tarnwatch::k8s
