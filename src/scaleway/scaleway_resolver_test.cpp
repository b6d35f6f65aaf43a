/*
 * Runs the real resolver and the real client set-up against in-memory fakes of the two listing
 * APIs, so that options, settings, request contents and the choice of address are checked without
 * a network. One shared FakeScaleway holds the prepared answers and records the requests; the
 * fakes write to it and the tests read it. The base fixture swaps the resolver's global functions,
 * Start takes the source through its initialisation, and Pass turns one Resolve into strings.
 * Answers are looked up per request, so a test may set them after Start.
 */
#include "src/scaleway/scaleway_resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace tarnwatch::scaleway {
namespace {

using platform::Environment;
using platform::Error;
using platform::Result;
using platform::net::IP;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kProject[] = "11111111-2222-4333-8444-555555555555";
constexpr char kOtherProject[] = "66666666-7777-4888-9999-000000000000";
constexpr char kAccessKey[] = "SCWABCDEFGHIJKLMNOPQ";
constexpr char kSecretKey[] = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// A server as the listing gives it.
scw::instance::Server Server(std::string id, std::string name, std::vector<std::string> nics = {},
                             std::optional<std::string> private_ip = std::nullopt) {
  scw::instance::Server server;
  server.id = std::move(id);
  server.name = std::move(name);
  // An empty ID still makes an interface entry, which lets a test check that the resolver passes
  // over it.
  for (std::string& nic : nics)
    server.private_nics.emplace_back(scw::instance::ServerPrivateNIC{std::move(nic)});
  server.private_ip = std::move(private_ip);
  return server;
}

// An empty text gives a record without an address. Other text must parse, as the result is
// dereferenced unchecked. The family flag is derived from the address, so the fake's family filter
// always agrees with it.
std::optional<scw::ipam::IP> Record(std::string_view address) {
  scw::ipam::IP record;
  if (!address.empty()) record.address = *IP::Parse(address);
  record.is_ipv6 = !record.address.empty() && !record.address.IsV4();
  return record;
}

// What the fake APIs hold and what they were asked.
struct FakeScaleway {
  // (zone, tag) → the servers listed; a failure for a key fails that listing.
  std::map<std::pair<std::string, std::string>, std::vector<std::optional<scw::instance::Server>>> servers;
  // Keyed by zone and tag, so that one group can fail in one zone while its other zones, and other
  // groups, still answer.
  std::map<std::pair<std::string, std::string>, Error> listingErrors;
  // resource ID → the IP records of IPAM.
  std::map<std::string, std::vector<std::optional<scw::ipam::IP>>> ips;
  // Keyed by resource ID, which may be a server's or an interface's, so a test chooses the step of
  // the address search that fails.
  std::map<std::string, Error> ipamErrors;

  // Requests are copied in the order they arrive, the failing ones included, so tests can check
  // both their content and their sequence.
  std::vector<scw::instance::ListServersRequest> listings;
  std::vector<scw::ipam::ListIPsRequest> lookups;
  // Each request is combined into this with "and": a single one that does not ask for all pages
  // makes it false for the rest of the test.
  bool allPagesEveryTime = true;
};

class FakeServers : public serverLister {
 public:
  explicit FakeServers(std::shared_ptr<FakeScaleway> fake) : fake_(std::move(fake)) {}
  Result<scw::instance::ListServersResponse> ListServers(const scw::instance::ListServersRequest& request,
                                                         const scw::RequestOptions& options) override {
    // Recorded before the error lookup, so that a listing meant to fail is counted too.
    fake_->listings.push_back(request);
    fake_->allPagesEveryTime = fake_->allPagesEveryTime && options.all_pages;
    // The resolver sends the group's name as the only tag, so the first tag completes the key.
    const std::string tag = request.tags.empty() ? "" : request.tags.front();
    if (auto it = fake_->listingErrors.find({request.zone, tag}); it != fake_->listingErrors.end()) {
      return platform::Fail(it->second);
    }
    scw::instance::ListServersResponse response;
    // A pair that was not prepared becomes an empty listing, like a zone with no matching server.
    // The list is copied, so a second pass gets the same answer.
    response.servers = fake_->servers[{request.zone, tag}];
    return response;
  }

 private:
  std::shared_ptr<FakeScaleway> fake_;
};

class FakeIPs : public ipLister {
 public:
  explicit FakeIPs(std::shared_ptr<FakeScaleway> fake) : fake_(std::move(fake)) {}
  Result<scw::ipam::ListIPsResponse> ListIPs(const scw::ipam::ListIPsRequest& request,
                                             const scw::RequestOptions& options) override {
    fake_->lookups.push_back(request);
    fake_->allPagesEveryTime = fake_->allPagesEveryTime && options.all_pages;
    const std::string id = request.resource_id.value_or("");
    // Looked up before the records, so an error set for an ID wins over addresses prepared for the
    // same ID.
    if (auto it = fake_->ipamErrors.find(id); it != fake_->ipamErrors.end())
      return platform::Fail(it->second);
    scw::ipam::ListIPsResponse response;
    for (const std::optional<scw::ipam::IP>& record : fake_->ips[id]) {
      // IPAM filters by family when asked to.
      if (record && request.is_ipv6 && record->is_ipv6 != *request.is_ipv6) continue;
      // Empty entries pass the filter above and reach the resolver, whose own check for them is
      // thereby exercised.
      response.ips.push_back(record);
    }
    return response;
  }

 private:
  std::shared_ptr<FakeScaleway> fake_;
};

// Puts the fake APIs and a test environment in place of the real ones, and
// the real ones back afterwards. The client is the real one: it reads the
// configuration file under the test's HOME and the test's variables.
class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before anything is replaced, since TearDown restores from here.
    saved_ = {processEnvironment, newInstanceAPI, newIPAMAPI};
    // Points the configuration file lookup at a temporary directory, so the settings of whoever
    // runs the tests play no part.
    env["HOME"] = home.path().string();
    // Builds the environment from env at the moment of the call, so variables changed after SetUp
    // still count as long as they are set before Start.
    processEnvironment = [this] { return Environment(env); };
    newInstanceAPI = [this](const std::shared_ptr<scw::Client>& client) -> std::unique_ptr<serverLister> {
      // Shows that CheckConf got as far as making the APIs; it stays null when an earlier check
      // fails.
      madeFrom = client;
      return std::make_unique<FakeServers>(fake);
    };
    newIPAMAPI = [this](const std::shared_ptr<scw::Client>&) -> std::unique_ptr<ipLister> {
      return std::make_unique<FakeIPs>(fake);
    };
  }
  // The replacements capture this fixture, so they must be gone from the globals before it is
  // destroyed.
  void TearDown() override {
    processEnvironment = saved_.environment;
    newInstanceAPI = saved_.instance;
    newIPAMAPI = saved_.ipam;
  }

  // Starts the source from the words after "scaleway", as the entry point does.
  Error Start(std::vector<std::string> words) {
    words.insert(words.begin(), "scaleway");
    // Resolve waits for the rest of the interval before each pass, so a short one keeps the tests
    // quick.
    words.emplace_back("--every=1ms");
    // Keeps what the start-up writes on standard error out of the test output.
    testsupport::CaptureFd err(STDERR_FILENO);
    auto started = common::InitResolver(source, "tarnwatch", words);
    if (!started) return started.error();
    // The resolver holds only a plain pointer to its configuration, so the fixture keeps the
    // object alive for the passes that follow.
    conf = std::move(*started);
    return {};
  }

  void WriteConfig(std::string_view text) {
    // The client looks here under HOME when SCW_CONFIG_PATH does not name another file.
    std::filesystem::create_directories(home.path() / ".config/scw");
    testsupport::WriteFile(home / ".config/scw/config.yaml", text);
  }

  testsupport::TempDir home;
  Environment::Variables env;
  std::shared_ptr<FakeScaleway> fake = std::make_shared<FakeScaleway>();
  std::shared_ptr<scw::Client> madeFrom;
  ScalewayResolver source;
  std::unique_ptr<common::GenericConf> conf;

 private:
  // Filled by position in SetUp, so the members must stay in the order of that list. The types are
  // taken from the globals and follow any change to them.
  struct Saved {
    decltype(processEnvironment) environment;
    decltype(newInstanceAPI) instance;
    decltype(newIPAMAPI) ipam;
  } saved_;
};

TEST_F(ResolverTest, OptionsAndTheirHelp) {
  common::GenericConf gconf("tarnwatch scaleway");
  ScalewayResolver resolver;
  resolver.InitConfParser(gconf);
  std::string listing;
  // Collects the help text in a string, so the listing can be searched.
  gconf.Flags.SetOutput([&](std::string_view text) { listing += text; });
  gconf.Flags.PrintDefaults();
  EXPECT_THAT(listing,
              HasSubstr("Scaleway zone (e.g. fr-par-1). Can be specified multiple times. Defaults to the "
                        "SDK default zone (SCW_DEFAULT_ZONE environment variable or the active profile)."));
  EXPECT_THAT(listing,
              HasSubstr("Scaleway project ID. Defaults to the SCW_DEFAULT_PROJECT_ID environment variable "
                        "or the active profile."));
  EXPECT_THAT(listing, HasSubstr("-zone"));
  EXPECT_THAT(listing, HasSubstr("-projectid"));
}

TEST_F(ResolverTest, CheckConfInOrderWithItsMessages) {
  struct Case {
    std::string name;
    std::vector<std::string> words;
    Environment::Variables env;
    std::string err;  // empty: starts
    std::vector<std::string> zones;
    std::string project;
  };
  // The first case also carries an empty default zone and the zone "paris", which later checks
  // would reject, so its message proves that the group is checked first. Expected errors are
  // prefixes, and one that ends in a space calls for a cause after it.
  const std::vector<Case> cases = {
      {"no group, checked before the client",
       {"--zone=paris"},
       {{"SCW_DEFAULT_ZONE", ""}},
       "no group given",
       {},
       ""},
      {"a malformed secret key, not shown",
       {"--group=web"},
       {{"SCW_ACCESS_KEY", kAccessKey}, {"SCW_SECRET_KEY", "not-a-uuid-SECRET"}},
       "scaleway unable to instantiate client: ",
       {},
       ""},
      {"a zone set empty fails the client",
       {"--group=web"},
       {{"SCW_DEFAULT_ZONE", ""}},
       "scaleway unable to instantiate client: ",
       {},
       ""},
      {"no zone anywhere",
       {"--group=web"},
       {},
       "scaleway no zone given (neither via --zone nor SCW_DEFAULT_ZONE / active profile)",
       {},
       ""},
      {"the default zone alone", {"--group=web"}, {{"SCW_DEFAULT_ZONE", "nl-ams-2"}}, "", {"nl-ams-2"}, ""},
      {"a zone that is not a zone name",
       {"--group=web", "--zone=fr-par-1", "--zone=paris"},
       {},
       "scaleway invalid zone \"paris\": ",
       {},
       ""},
      {"zones in order, twice, legacy names resolved, the default ignored",
       {"--group=web", "--zone=nl-ams-1", "--zone=par1", "--zone=nl-ams-1"},
       {{"SCW_DEFAULT_ZONE", "pl-waw-1"}},
       "",
       {"nl-ams-1", "fr-par-1", "nl-ams-1"},
       ""},
      {"the default project",
       {"--group=web", "--zone=fr-par-1"},
       {{"SCW_DEFAULT_PROJECT_ID", kProject}},
       "",
       {"fr-par-1"},
       kProject},
      {"--projectid over the variable",
       {"--group=web", "--zone=fr-par-1", std::string("--projectid=") + kOtherProject},
       {{"SCW_DEFAULT_PROJECT_ID", kProject}},
       "",
       {"fr-par-1"},
       kOtherProject},
      {"--projectid is checked as the client checks a project",
       {"--group=web", "--zone=fr-par-1", "--projectid=web-project"},
       {},
       "scaleway unable to instantiate client: ",
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew, so that no variable of the previous case stays set.
    env = {{"HOME", home.path().string()}};
    env.insert(c.env.begin(), c.env.end());
    // A new resolver starts without zones, so those given in an earlier case cannot mix with this
    // one's.
    source = ScalewayResolver();
    // Cleared so that the checks below speak of this case and not of an earlier successful start.
    madeFrom = nullptr;
    const Error err = Start(c.words);
    if (c.err.empty()) {
      ASSERT_FALSE(err.Failed()) << err.Message();
      EXPECT_EQ(source.ParsedZones(), c.zones);
      EXPECT_EQ(source.ResolvedProjectID(), c.project);
      EXPECT_NE(madeFrom, nullptr);
      continue;
    }
    ASSERT_TRUE(err.Failed());
    EXPECT_THAT(err.Message(), ::testing::StartsWith(c.err));
    // The malformed key in the table contains "SECRET", so a message that repeated the key would
    // be caught here.
    EXPECT_THAT(err.Message(), ::testing::Not(HasSubstr("SECRET")));
    // Cases with an empty expectation have already moved on, so back() has a character to read.
    if (c.err.back() == ' ') {
      EXPECT_GT(err.Message().size(), c.err.size()) << "the cause follows";
    }
    EXPECT_EQ(madeFrom, nullptr) << "no API is made when the start-up fails";
  }
}

TEST_F(ResolverTest, ClientSettingsFromTheFileTheVariablesAndTheOption) {
  // The project stands only at the top level, while the zone stands there and in the profile. The
  // first case can therefore show both rules at once: the profile's nl-ams-1 replaces fr-par-2,
  // and the project is inherited.
  WriteConfig(std::string("default_zone: fr-par-2\n"
                          "default_project_id: ") +
              kProject +
              "\n"
              "active_profile: prod\n"
              "profiles:\n"
              "  prod:\n"
              "    default_zone: nl-ams-1\n");
  struct Case {
    std::string name;
    std::vector<std::string> words;
    Environment::Variables env;
    std::string zone;
    std::string project;
  };
  // With SCW_PROFILE=nope not even the top-level zone fr-par-2 is used: the whole file is left
  // out, no zone remains, and the start fails. An empty zone in the table stands for that failure.
  const std::vector<Case> cases = {
      {"the active profile over the top level", {}, {}, "nl-ams-1", kProject},
      {"SCW_PROFILE=default: the top level", {}, {{"SCW_PROFILE", "default"}}, "fr-par-2", kProject},
      {"variables over the file", {}, {{"SCW_DEFAULT_ZONE", "pl-waw-3"}}, "pl-waw-3", kProject},
      {"--projectid over both",
       {std::string("--projectid=") + kOtherProject},
       {{"SCW_DEFAULT_PROJECT_ID", kProject}},
       "nl-ams-1",
       kOtherProject},
      {"a profile the file does not hold: the file is skipped", {}, {{"SCW_PROFILE", "nope"}}, "", ""},
      {"a file elsewhere that does not exist: skipped",
       {},
       {{"SCW_CONFIG_PATH", (home / "missing.yaml")}, {"SCW_DEFAULT_ZONE", "it-mil-1"}},
       "it-mil-1",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env = {{"HOME", home.path().string()}};
    env.insert(c.env.begin(), c.env.end());
    source = ScalewayResolver();
    std::vector<std::string> words = c.words;
    // Without a group CheckConf would stop before it reads any of the settings under test.
    words.emplace_back("--group=web");
    // Standard output may carry a rendered file, so a skipped configuration file must leave no
    // message there.
    testsupport::CaptureFd out(STDOUT_FILENO);
    const Error err = Start(words);
    EXPECT_EQ(out.Text(), "") << "nothing is printed on standard output";
    if (c.zone.empty()) {
      EXPECT_EQ(err.Message(),
                "scaleway no zone given (neither via --zone nor SCW_DEFAULT_ZONE / active profile)");
      continue;
    }
    ASSERT_FALSE(err.Failed()) << err.Message();
    EXPECT_THAT(source.ParsedZones(), ElementsAre(c.zone));
    EXPECT_EQ(source.ResolvedProjectID(), c.project);
  }
}

TEST(SanitizeNameTest, EveryOtherCharacterBecomesOneDash) {
  // Neighbouring dashes are not merged: "web server #1" gives two in a row, for the blank and the
  // '#'. The literal with the invalid bytes is split because 'b' is a hex digit and would
  // otherwise be read as part of the escape before it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"web-1.example_a", "web-1.example_a"},
      {"web server #1", "web-server--1"},
      {"caf\xC3\xA9", "caf-"},                 // é: two bytes, one dash
      {"\xE6\x9D\xB1\xE4\xBA\xAC-1", "---1"},  // two characters of three bytes
      {"\xF0\x9F\x9A\x80", "-"},               // four bytes
      {"a\xFF\xFE"
       "b",
       "a--b"},  // invalid bytes count one each
      {"a/b\\c:d", "a-b-c-d"},
      {"", ""},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(sanitizeName(name), want) << name;
}

class PassTest : public ResolverTest {
 protected:
  void SetUp() override {
    ResolverTest::SetUp();
    // Set before any Start, so each test's requests carry this project unless the test erases the
    // variable first.
    env["SCW_DEFAULT_PROJECT_ID"] = kProject;
  }

  // The groups of one pass, as "name ip" per node.
  std::vector<std::vector<std::string>> Pass(common::Groups& answer) {
    // The whole answer goes back through the reference, so a test can also check the error and the
    // node fields that the strings leave out.
    answer = source.Resolve();
    std::vector<std::vector<std::string>> groups;
    for (const common::Group& group : answer.List) {
      // The heading keeps a group without nodes visible, as "empty:" alone.
      std::vector<std::string> nodes{group.Name + ":"};
      for (const common::Node& node : group.Nodes) nodes.push_back(node.Name + " " + node.IP.String());
      groups.push_back(std::move(nodes));
    }
    return groups;
  }
};

TEST_F(PassTest, EachServerGivesItsFirstAddress) {
  ASSERT_FALSE(Start({"--group=web", "--zone=fr-par-1", "--port=8080", "--proto=https"}).Failed());
  // Nine entries give six nodes. For by-nic the blank interface ID is passed over, nic-empty has
  // no records, and nic-c holds an empty entry and a record without an address before the one that
  // counts. The empty server entry, the unreadable legacy address and the server with no address
  // at all give nothing.
  fake->servers[{"fr-par-1", "web"}] = {
      Server("id-own-v4", "own v4", {"nic-a"}, "10.9.9.9"),  // IPAM wins over the legacy address
      Server("id-own-v6", "own-v6", {"nic-b"}),              // its own IPv6 wins over a NIC's IPv4
      Server("id-nic", "by-nic", {"", "nic-empty", "nic-c"}),
      std::nullopt,
      Server("id-legacy", "legacy", {}, "10.1.2.3"),
      Server("id-bad-legacy", "bad-legacy", {}, "not an address"),
      Server("id-nothing", "nothing", {}),
      Server("id-mixed", "mixed"),
      Server("id-unnamed", ""),
  };
  fake->ips["id-own-v4"] = {Record("172.16.0.4")};
  fake->ips["nic-a"] = {Record("192.168.0.1")};
  fake->ips["id-own-v6"] = {Record("2001:bc8:711:4b81::")};
  fake->ips["nic-b"] = {Record("172.16.0.5")};
  fake->ips["nic-c"] = {std::nullopt, Record(""), Record("172.16.0.6")};
  // Within one answer IPv4 comes first, wherever it stands.
  fake->ips["id-mixed"] = {Record("fdfc:26c2:136f:b3d4::2"), Record("172.16.16.2")};
  fake->ips["id-unnamed"] = {Record("10.0.0.7")};

  common::Groups answer;
  EXPECT_THAT(
      Pass(answer),
      ElementsAre(ElementsAre("web:", "own-v4 172.16.0.4", "own-v6 2001:bc8:711:4b81::", "by-nic 172.16.0.6",
                              "legacy 10.1.2.3", "mixed 172.16.16.2", "id-unnamed 10.0.0.7")));
  ASSERT_FALSE(answer.Err.Failed());
  // Protocol and port come from the command line and are the same for each node, whatever Scaleway
  // reports.
  EXPECT_EQ(answer.List[0].Nodes[0].Proto, "https");
  EXPECT_EQ(answer.List[0].Nodes[0].Port, 8080u);
  EXPECT_EQ(answer.List[0].Nodes[3].IP.size(), 16u) << "the legacy address is held in 16 bytes";

  // The listing asks for running servers with the tag, in the project.
  ASSERT_EQ(fake->listings.size(), 1u);
  EXPECT_EQ(fake->listings[0].zone, "fr-par-1");
  EXPECT_THAT(fake->listings[0].tags, ElementsAre("web"));
  EXPECT_EQ(fake->listings[0].state, "running");
  EXPECT_EQ(fake->listings[0].project, kProject);
  // IPAM is asked in the zone's region, for the server, then its interfaces.
  std::vector<std::string> asked;
  for (const scw::ipam::ListIPsRequest& lookup : fake->lookups) {
    EXPECT_EQ(lookup.region, "fr-par");
    EXPECT_EQ(lookup.project_id, kProject);
    // No family option was given, so IPAM is asked without a family filter.
    EXPECT_EQ(lookup.is_ipv6, std::nullopt);
    asked.push_back(*lookup.resource_type + " " + *lookup.resource_id);
  }
  // nic-a and nic-b do not appear, because their servers' own addresses ended the search before
  // the interfaces. The blank ID of by-nic causes no request either.
  EXPECT_THAT(asked, ElementsAre("instance_server id-own-v4", "instance_server id-own-v6",
                                 "instance_server id-nic", "instance_private_nic nic-empty",
                                 "instance_private_nic nic-c", "instance_server id-legacy",
                                 "instance_server id-bad-legacy", "instance_server id-nothing",
                                 "instance_server id-mixed", "instance_server id-unnamed"));
  EXPECT_TRUE(fake->allPagesEveryTime);
}

TEST_F(PassTest, AddressFamilies) {
  fake->servers[{"fr-par-1", "web"}] = {Server("id-dual", "dual"),
                                        Server("id-legacy", "legacy", {}, "10.1.2.3")};
  fake->ips["id-dual"] = {Record("fdfc::2"), Record("172.16.16.2")};
  struct Case {
    std::string flag;
    std::optional<bool> is_ipv6;
    std::vector<std::string> nodes;
  };
  const std::vector<Case> cases = {
      {"--ipv4", false, {"web:", "dual 172.16.16.2", "legacy 10.1.2.3"}},
      // The legacy IPv4 address makes a node that the family filter removes.
      {"--ipv6", true, {"web:", "dual fdfc::2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    source = ScalewayResolver();
    // The fake lives through both cases, so the first one's requests are dropped before the family
    // of the second one's is checked.
    fake->lookups.clear();
    ASSERT_FALSE(Start({"--group=web", "--zone=fr-par-1", c.flag}).Failed());
    common::Groups answer;
    EXPECT_THAT(Pass(answer), ElementsAre(c.nodes));
    // Checked first, because the loop below would pass without testing anything if there were no
    // lookups.
    ASSERT_FALSE(fake->lookups.empty());
    for (const auto& lookup : fake->lookups) EXPECT_EQ(lookup.is_ipv6, c.is_ipv6);
  }
}

TEST_F(PassTest, GroupsAndZonesInCommandLineOrder) {
  // fr-par-2 is named twice on purpose: its servers w1 and both must appear again after w2 from
  // nl-ams-1, showing that repeated zones are neither merged nor reordered.
  ASSERT_FALSE(Start({"--group=web", "--group=db", "--group=empty", "--zone=fr-par-2", "--zone=nl-ams-1",
                      "--zone=fr-par-2"})
                   .Failed());
  fake->servers[{"fr-par-2", "web"}] = {Server("w1", "w1"), Server("both", "both")};
  fake->servers[{"nl-ams-1", "web"}] = {Server("w2", "w2")};
  fake->servers[{"nl-ams-1", "db"}] = {Server("both", "both")};  // tagged with both names
  fake->ips["w1"] = {Record("10.0.0.1")};
  fake->ips["w2"] = {Record("10.0.0.2")};
  fake->ips["both"] = {Record("10.0.0.9")};

  common::Groups answer;
  EXPECT_THAT(Pass(answer), ElementsAre(ElementsAre("web:", "w1 10.0.0.1", "both 10.0.0.9", "w2 10.0.0.2",
                                                    "w1 10.0.0.1", "both 10.0.0.9"),
                                        ElementsAre("db:", "both 10.0.0.9"), ElementsAre("empty:")));
  std::vector<std::string> regions;
  for (const auto& lookup : fake->lookups) regions.push_back(lookup.region);
  // Shows that the region follows the zone being listed, nl-ams for nl-ams-1, and is not fixed by
  // the first zone.
  EXPECT_THAT(regions, ::testing::Contains("nl-ams"));
}

TEST_F(PassTest, AFailureEndsThePassWithTheGroupsBeforeIt) {
  ASSERT_FALSE(
      Start({"--group=web", "--group=db", "--group=cache", "--zone=fr-par-1", "--zone=nl-ams-1"}).Failed());
  fake->servers[{"fr-par-1", "web"}] = {Server("w1", "w1")};
  fake->ips["w1"] = {Record("10.0.0.1")};
  const Error listing("GET https://api.scaleway.com/instance/v1/zones/nl-ams-1/servers: 403 Forbidden");
  // db first gets an empty listing from fr-par-1 and fails only in its second zone. It must then
  // be absent from the answer, not present without nodes, while web, finished before it, stays.
  fake->listingErrors[{"nl-ams-1", "db"}] = listing;

  common::Groups answer;
  EXPECT_THAT(Pass(answer), ElementsAre(ElementsAre("web:", "w1 10.0.0.1")));
  EXPECT_EQ(answer.Err.Message(), listing.Message()) << "the error comes as it is";
  // cache comes after the failing group, so no request for it may have been sent.
  for (const auto& request : fake->listings) EXPECT_THAT(request.tags, ::testing::Not(ElementsAre("cache")));

  // An IPAM failure, for the server or one of its interfaces, ends it too.
  for (const char* failing : {"w1", "nic-1"}) {
    SCOPED_TRACE(failing);
    fake->listingErrors.clear();
    // The assignment replaces the whole map, so exactly one resource fails in each round.
    fake->ipamErrors = {{failing, Error("IPAM is down")}};
    // In the "nic-1" round w0 has no records of its own, so the search goes on to its interface
    // and fails there. In the "w1" round the listing is replaced below by a server whose own
    // lookup fails.
    fake->servers[{"fr-par-1", "web"}] = {Server("w0", "w0", {"nic-1"})};
    fake->ips["w0"] = {};
    fake->ips["w1"] = {};
    if (std::string(failing) == "w1") fake->servers[{"fr-par-1", "web"}] = {Server("w1", "w1")};
    // web is the first group and does not finish, so no group precedes the failure.
    EXPECT_THAT(Pass(answer), ::testing::IsEmpty());
    EXPECT_EQ(answer.Err.Message(), "IPAM is down");
  }
}

TEST_F(PassTest, WithoutProjectNoneIsSent) {
  // Must come before Start, because the project is settled once in CheckConf and only reused by
  // the passes.
  env.erase("SCW_DEFAULT_PROJECT_ID");
  ASSERT_FALSE(Start({"--group=web", "--zone=fr-par-1"}).Failed());
  fake->servers[{"fr-par-1", "web"}] = {Server("w1", "w1")};
  common::Groups answer;
  Pass(answer);
  ASSERT_EQ(fake->listings.size(), 1u);
  EXPECT_EQ(fake->listings[0].project, std::nullopt);
  // w1 has neither records nor interfaces, so its own lookup is the only one made.
  ASSERT_EQ(fake->lookups.size(), 1u);
  EXPECT_EQ(fake->lookups[0].project_id, std::nullopt);
}

}  // namespace
}  // namespace tarnwatch::scaleway
