/*
 * Checks how groups are filled, filtered, renamed and sorted, mainly by comparing the node names
 * left in each group. The groups are set up by hand, and the local addresses are passed in except
 * in one test, which asks the machine for its own.
 */
#include "src/common/node.h"

#include <gtest/gtest.h>

namespace tarnwatch::common {
namespace {

using platform::net::IP;

// The result is dereferenced unchecked, so text must be a valid address.
IP Addr(std::string_view text) { return *IP::Parse(text); }

// Protocol and port are fixed because no test here depends on them; the name and the address are
// what vary.
Node N(std::string name, std::string_view ip = "10.0.0.1") {
  return Node{std::move(name), "http", 80, Addr(ip)};
}

std::vector<std::string> NodeNames(const Group& g) {
  std::vector<std::string> names;
  for (const Node& n : g.Nodes) names.push_back(n.Name);
  return names;
}

TEST(GroupsTest, AddNodeCreatesOnceAndUsesTheLastOfSameName) {
  Groups g;
  g.AddNode("api");
  g.AddNode("api");
  ASSERT_EQ(g.List.size(), 1u);
  EXPECT_TRUE(g.List[0].Nodes.empty());

  // AddNode would reuse the existing "api", so the duplicate has to be pushed directly.
  g.List.push_back(Group{"api", {}});  // two groups of one name
  g.AddNode("api", N("x"));
  EXPECT_TRUE(g.List[0].Nodes.empty());
  ASSERT_EQ(g.List[1].Nodes.size(), 1u);
  EXPECT_EQ(g.List[1].Nodes[0].Name, "x");

  g.AddNode("db", N("y"));
  ASSERT_EQ(g.List.size(), 3u);
  EXPECT_EQ(g.List[2].Name, "db");
}

TEST(GroupsTest, FilterAFKeepsOneFamilyAndEveryGroup) {
  // Node b holds an IPv4 address in 16-byte form and must count as IPv4; node d has a default
  // address and must count as not IPv4.
  const Group mixed{"g",
                    {N("a", "10.0.0.1"), Node{"b", "http", 80, IP::V4(10, 0, 0, 2).To16()},
                     N("c", "2001:db8::1"), Node{"d", "http", 80, IP()}}};
  const Group v6only{"h", {N("e", "::1")}};
  struct Case {
    int64_t family;
    std::vector<std::string> g, h;
  };
  // Family 1 empties group h, yet the group itself must remain, which the size check below
  // confirms. Family 7 is not a known value and so filters nothing.
  const Case cases[] = {
      {0, {"a", "b", "c", "d"}, {"e"}},
      {1, {"a", "b"}, {}},
      {2, {"c", "d"}, {"e"}},
      {7, {"a", "b", "c", "d"}, {"e"}},
  };
  for (const Case& c : cases) {
    Groups groups;
    groups.List = {mixed, v6only};
    groups.FilterAF(c.family);
    ASSERT_EQ(groups.List.size(), 2u) << c.family;
    EXPECT_EQ(NodeNames(groups.List[0]), c.g) << c.family;
    EXPECT_EQ(NodeNames(groups.List[1]), c.h) << c.family;
  }
}

TEST(GroupsTest, ReplaceWithHostNamesLocalNodes) {
  const std::vector<IP> local = {Addr("127.0.0.1"), Addr("::1"), Addr("192.0.2.2")};
  Groups g;
  g.List = {Group{"a", {N("127.0.0.1", "127.0.0.1"), N("10.0.0.9", "10.0.0.9")}},
            Group{"b", {Node{"mapped", "http", 80, IP::V4(127, 0, 0, 1).To16()}}}};
  EXPECT_FALSE(g.ReplaceWithHost("myhost", local).Failed());
  EXPECT_EQ(NodeNames(g.List[0]), (std::vector<std::string>{"myhost", "10.0.0.9"}));
  EXPECT_EQ(NodeNames(g.List[1]), (std::vector<std::string>{"myhost"}));
}

TEST(GroupsTest, ReplaceWithHostRefusesTwoLocalAddresses) {
  const std::vector<IP> local = {Addr("127.0.0.1"), Addr("::1")};
  Groups g;
  // x is renamed and its address remembered, then y differs and ends the walk. z has the
  // remembered address and would have been renamed, but it is never reached.
  g.List = {Group{"a", {N("x", "127.0.0.1")}}, Group{"b", {N("y", "::1"), N("z", "127.0.0.1")}}};
  const platform::Error e = g.ReplaceWithHost("myhost", local);
  EXPECT_EQ(e.Message(), "Ambiguous: two different local addresses (127.0.0.1 and ::1) found in results");
  EXPECT_EQ(g.List[0].Nodes[0].Name, "myhost");
  EXPECT_EQ(g.List[1].Nodes[0].Name, "y");
  EXPECT_EQ(g.List[1].Nodes[1].Name, "z") << "the walk stops at the ambiguity";
}

TEST(GroupsTest, ReplaceWithHostReadsTheMachinesAddresses) {
  Groups g;
  g.List = {Group{"a", {N("x", "127.0.0.1")}}};
  EXPECT_FALSE(g.ReplaceWithHost("myhost").Failed());
  EXPECT_EQ(g.List[0].Nodes[0].Name, "myhost");
}

TEST(GroupsTest, SortComparesBytes) {
  Groups g;
  // As bytes, "B" (0x42) comes before "a" (0x61), and the name starting with 0xc3 comes last,
  // since bytes compare as unsigned. Digits get no numeric treatment: "node10" precedes "node9"
  // because '1' is less than '9'.
  g.List = {Group{"b", {}}, Group{"a", {N("node10"), N("node9"), N("node1")}}, Group{"B", {}},
            Group{"\xc3\xa9", {}}, Group{"ab", {}}};
  g.Sort();
  std::vector<std::string> names;
  for (const Group& group : g.List) names.push_back(group.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b", "\xc3\xa9"}));
  EXPECT_EQ(NodeNames(g.List[1]), (std::vector<std::string>{"node1", "node10", "node9"}));
}

}  // namespace
}  // namespace tarnwatch::common
