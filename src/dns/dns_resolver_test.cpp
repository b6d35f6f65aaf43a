/*
 * Drives the DNS source from a command line to its groups. Start parses the words and keeps the
 * source, its configuration and any error together; a test looks at the error first, then runs a
 * pass and compares the groups, flattened by Names where the whole content matters. Tests sort the
 * groups before relying on positions, except the ambiguity one, whose message depends on the
 * unsorted order.
 */
#include "src/dns/dns_resolver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/test_support.h"

namespace tarnwatch::dns {
namespace {

// After a failed start conf stays null and error is set, so a test must check error before it
// reads conf or resolves.
struct Started {
  DNSResolver source;
  std::unique_ptr<common::GenericConf> conf;
  platform::Error error;
};

// Literal addresses resolve without any name service, so these tests do not
// depend on the machine's resolver.
std::unique_ptr<Started> Start(std::vector<std::string> words) {
  // DNSResolver has a unique_ptr member and a declared destructor, so it can't be moved out of a
  // function; on the heap it keeps one address.
  auto s = std::make_unique<Started>();
  words.insert(words.begin(), "dns");
  // Lives until Start returns, so it covers the parsing but not a later Resolve.
  testsupport::CaptureFd err(STDERR_FILENO);
  auto conf = common::InitResolver(s->source, "tarnwatch", words);
  if (conf.has_value()) {
    s->conf = std::move(*conf);
  } else {
    s->error = conf.error();
  }
  return s;
}

// One "group/node/address" text per node, in list order. A group without nodes adds nothing, so
// FamilyFilter checks the group count separately.
std::vector<std::string> Names(const common::Groups& g) {
  std::vector<std::string> out;
  for (const common::Group& group : g.List) {
    for (const common::Node& n : group.Nodes) out.push_back(group.Name + "/" + n.Name + "/" + n.IP.String());
  }
  return out;
}

TEST(DNSResolverTest, Checks) {
  struct Case {
    std::vector<std::string> words;
    std::string_view error;
  };
  // An empty error means the words are accepted. The second case breaks two rules and shows that
  // the missing group is reported before the port.
  const Case cases[] = {
      {{}, "no group given"},
      {{"--port", "0"}, "no group given"},
      {{"--group", "x", "--port", "0"}, "port has to be strictly positive"},
      {{"--group", "x", "--proto", "https"}, ""},
      {{"--group", "x", "--no-hostname"}, ""},
  };
  for (const Case& c : cases) {
    auto s = Start(c.words);
    EXPECT_EQ(s->error.Message(), c.error) << ::testing::PrintToString(c.words);
  }
}

TEST(DNSResolverTest, NodesFromEveryAddress) {
  auto s = Start({"--group", "10.0.0.7", "--group", "2001:db8::5", "--proto", "https", "--port", "8443",
                  "--no-hostname"});
  ASSERT_FALSE(s->error.Failed()) << s->error.Message();
  common::Groups g = s->source.Resolve();
  g.Sort();
  EXPECT_FALSE(g.Err.Failed());
  ASSERT_EQ(g.List.size(), 2u);
  EXPECT_EQ(g.List[0].Name, "10.0.0.7");
  ASSERT_EQ(g.List[0].Nodes.size(), 1u);
  const common::Node& n = g.List[0].Nodes[0];
  EXPECT_EQ(n.Name, "10.0.0.7");
  EXPECT_EQ(n.Proto, "https");
  EXPECT_EQ(n.Port, 8443u);
  // The address stays in its 4-byte form, not mapped into 16 bytes.
  EXPECT_EQ(n.IP.size(), 4u);
  EXPECT_EQ(g.List[1].Nodes.at(0).Name, "2001:db8::5");
}

TEST(DNSResolverTest, FamilyFilter) {
  struct Case {
    std::string_view option;
    std::vector<std::string> nodes;
  };
  const Case cases[] = {
      {"--ipv4", {"10.0.0.7/10.0.0.7/10.0.0.7"}},
      {"--ipv6", {"2001:db8::5/2001:db8::5/2001:db8::5"}},
  };
  for (const Case& c : cases) {
    auto s = Start({"--group", "10.0.0.7", "--group", "2001:db8::5", std::string(c.option), "--no-hostname"});
    ASSERT_FALSE(s->error.Failed());
    common::Groups g = s->source.Resolve();
    g.Sort();
    EXPECT_EQ(g.List.size(), 2u) << "a group whose nodes are filtered out stays";
    EXPECT_EQ(Names(g), c.nodes) << c.option;
  }
}

TEST(DNSResolverTest, LocalNodeTakesTheHostName) {
  auto s = Start({"--group", "127.0.0.1", "--group", "10.0.0.7"});
  ASSERT_FALSE(s->error.Failed());
  common::Groups g = s->source.Resolve();
  g.Sort();
  EXPECT_FALSE(g.Err.Failed());
  EXPECT_EQ(Names(g), (std::vector<std::string>{"10.0.0.7/10.0.0.7/10.0.0.7",
                                                "127.0.0.1/" + s->conf->Host + "/127.0.0.1"}));
}

TEST(DNSResolverTest, TwoLocalAddressesAreAmbiguous) {
  auto s = Start({"--group", "127.0.0.1", "--group", "::1"});
  ASSERT_FALSE(s->error.Failed());
  const common::Groups g = s->source.Resolve();
  // The groups come in command-line order: the first one met names the other.
  EXPECT_EQ(g.Err.Message(), "Ambiguous: two different local addresses (127.0.0.1 and ::1) found in results");

  // The same pair passes here: without host naming, two local addresses don't compete for one
  // name.
  auto quiet = Start({"--group", "127.0.0.1", "--group", "::1", "--no-hostname"});
  EXPECT_FALSE(quiet->source.Resolve().Err.Failed());
}

}  // namespace
}  // namespace tarnwatch::dns
