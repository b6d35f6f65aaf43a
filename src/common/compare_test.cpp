/*
 * Checks which difference CompareDomDicts reports, and that it reports none for equal answers. A
 * table pairs two group lists with the exact message expected, and several rows differ in two
 * places to pin the order of the checks. A second test sets the fields outside the lists and
 * varies the form of the address.
 */
#include "src/common/compare.h"

#include <gtest/gtest.h>

namespace tarnwatch::common {
namespace {

using platform::net::IP;

// Takes its arguments in another order than Node's fields, so that a case can leave off the ones
// it does not care about. ip must be a valid address, since the parse result is dereferenced
// directly.
Node N(std::string name, std::string_view ip = "10.0.0.1", uint64_t port = 80, std::string proto = "http") {
  return Node{std::move(name), std::move(proto), port, *IP::Parse(ip)};
}

Groups Answer(GroupSlice list) {
  Groups g;
  g.List = std::move(list);
  return g;
}

TEST(CompareTest, Answers) {
  struct Case {
    const char* what;
    GroupSlice first, second;
    std::string_view difference;  // empty: equal
  };
  const Case cases[] = {
      {"two empty answers", {}, {}, ""},
      {"empty and one empty group", {}, {Group{"a", {}}}, "different lengths"},
      {"order does not matter",
       {Group{"b", {N("y"), N("x")}}, Group{"a", {}}},
       {Group{"a", {}}, Group{"b", {N("x"), N("y")}}},
       ""},
      {"group names", {Group{"a", {}}}, {Group{"b", {}}}, "a vs b"},
      {"node counts", {Group{"a", {N("x")}}}, {Group{"a", {}}}, "groups have different node lengths"},
      {"a node of an earlier group before a later group name",
       {Group{"a", {N("x", "10.0.0.1", 80)}}, Group{"c", {}}},
       {Group{"a", {N("x", "10.0.0.1", 81)}}, Group{"d", {}}},
       "different node ports: (80) and (81)"},
      {"name", {Group{"a", {N("x")}}}, {Group{"a", {N("y")}}}, "different node names: (x) and (y)"},
      {"proto",
       {Group{"a", {N("x", "10.0.0.1", 80, "http")}}},
       {Group{"a", {N("x", "10.0.0.1", 80, "https")}}},
       "different node protos: (http) and (https)"},
      {"port before address",
       {Group{"a", {N("x", "10.0.0.1", 80)}}},
       {Group{"a", {N("x", "10.0.0.2", 8080)}}},
       "different node ports: (80) and (8080)"},
      {"address",
       {Group{"a", {N("x", "10.0.0.1")}}},
       {Group{"a", {N("x", "2001:db8::1")}}},
       "different node ips: (10.0.0.1) and (2001:db8::1)"},
      {"address and no address",
       {Group{"a", {N("x", "10.0.0.1")}}},
       {Group{"a", {Node{"x", "http", 80, IP()}}}},
       "different node ips: (10.0.0.1) and (<nil>)"},
  };
  for (const Case& c : cases) {
    // The cases are const and the comparison sorts its arguments in place, so each run works on
    // its own copies.
    Groups first = Answer(c.first);
    Groups second = Answer(c.second);
    // Message() is empty when there is no error, so one comparison covers both equal and different
    // rows.
    EXPECT_EQ(CompareDomDicts(first, second).Message(), c.difference) << c.what;
  }
}

TEST(CompareTest, OnlyListsTakePart) {
  Groups first = Answer({Group{"a", {N("x", "10.0.0.1")}}});
  // The same address as in first, held in its 16-byte form.
  Groups second = Answer({Group{"a", {Node{"x", "http", 80, IP::V4(10, 0, 0, 1).To16()}}}});
  second.Err = platform::Error("boom");
  second.Time = platform::Time::Now();
  second.Command = "tarnwatch dns";
  EXPECT_FALSE(CompareDomDicts(first, second).Failed()) << "4-byte and mapped forms are one address";
  // Two nodes without an address count as equal, while one without against one with an address
  // differs in the table above.
  Groups empty_ip_a = Answer({Group{"a", {Node{"x", "http", 80, IP()}}}});
  Groups empty_ip_b = empty_ip_a;
  EXPECT_FALSE(CompareDomDicts(empty_ip_a, empty_ip_b).Failed());
}

}  // namespace
}  // namespace tarnwatch::common
