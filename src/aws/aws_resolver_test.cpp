/*
 * Checks how command-line words become groups of EC2 nodes, from single functions up to a whole
 * pass of the resolver. The first tests give hand-made instances to extractInstances and newNode,
 * then scripted pages to fetchInstances. The later ones replace the process-wide hooks
 * lookupUserID, setEnv and loadDefaultConfig, set environment variables, and start an AWS2Resolver
 * through common::InitResolver. Since hooks and environment are shared by the whole process, the
 * fixture saves them before each test and restores them afterwards, and two such tests cannot run
 * at once in one process.
 */
#include "src/aws/aws_resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/aws/credentials_file.h"
#include "src/aws/instances.h"
#include "tests/support/test_support.h"

namespace tarnwatch::aws {
namespace {

using platform::Error;
using platform::Result;
using platform::aws::ClientSetup;
using platform::aws::LoadOptions;
using platform::aws::ec2::DescribeInstancesInput;
using platform::aws::ec2::DescribeInstancesOutput;
using platform::aws::ec2::Instance;
using platform::aws::ec2::Reservation;
using platform::aws::ec2::Tag;
using ::testing::ElementsAre;

using Text = std::optional<std::string>;
// Absent and empty are different inputs throughout: an unset variable is not one set to "", and a
// missing tag value is not an empty one. Tables write kAbsent for the first and "" for the second.
constexpr std::nullopt_t kAbsent = std::nullopt;

// With kAbsent the tag still has the group key but no value, which is another case than an
// instance without the tag.
Tag GroupTag(Text value) { return Tag{std::string(kGroupTagKey), std::move(value)}; }

// Name and address may each be absent, which Member below cannot express.
Instance MakeInstance(Text name, Text ip, std::vector<Tag> tags) {
  return Instance{std::move(name), std::move(ip), std::move(tags)};
}

// An instance of group, with a private name and address.
Instance Member(const std::string& group, const std::string& name, const std::string& ip) {
  return MakeInstance(name, ip, {GroupTag(group)});
}

// Gives the same starting point as Resolve: one group per name, in order and without nodes, for
// extractInstances to fill.
common::Groups NamedGroups(const std::vector<std::string>& names) {
  common::Groups groups;
  for (const std::string& name : names) groups.List.push_back(common::Group{name, {}});
  return groups;
}

// Every group as "group:" followed by " name=ip" per node, in order.
std::vector<std::string> Listing(const common::Groups& groups) {
  std::vector<std::string> out;
  for (const common::Group& g : groups.List) {
    // A group without nodes still gives a line, "idle:", and one with an empty name gives ":", so
    // a lost group differs from an empty one.
    std::string line = g.Name + ":";
    // A node without address prints "<nil>", which tells it apart from a node that was left out.
    for (const common::Node& n : g.Nodes) line += " " + n.Name + "=" + n.IP.String();
    out.push_back(line);
  }
  return out;
}

// Compares whole listings, so a misplaced node, a lost empty group or a changed order fails the
// case, as a missing node does.
TEST(ExtractInstancesTest, WhichInstancesBecomeNodesOfWhichGroup) {
  struct Case {
    std::string_view name;
    std::vector<std::string> groups;
    std::vector<Instance> instances;
    std::vector<std::string> listing;
  };
  const Case cases[] = {
      {"each instance goes to the group its tag names, in list order",
       {"web", "db"},
       {Member("db", "ip-10-0-1-1", "10.0.1.1"), Member("web", "ip-10-0-0-2", "10.0.0.2"),
        Member("web", "ip-10-0-0-1", "10.0.0.1")},
       {"web: ip-10-0-0-2=10.0.0.2 ip-10-0-0-1=10.0.0.1", "db: ip-10-0-1-1=10.0.1.1"}},
      {"a group without instances stays, empty",
       {"web", "idle"},
       {Member("web", "a", "10.0.0.1")},
       {"web: a=10.0.0.1", "idle:"}},
      {"no private name or address: left out",
       {"web"},
       {MakeInstance(kAbsent, "10.0.0.1", {GroupTag("web")}), MakeInstance("", "10.0.0.2", {GroupTag("web")}),
        MakeInstance("c", kAbsent, {GroupTag("web")}), MakeInstance("d", "", {GroupTag("web")}),
        Member("web", "e", "10.0.0.5")},
       {"web: e=10.0.0.5"}},
      {"the tag key is matched with its case; a tag without key is no group tag",
       {"web"},
       {MakeInstance("a", "10.0.0.1", {Tag{"AWS:AutoScaling:GroupName", "web"}}),
        MakeInstance("b", "10.0.0.2", {Tag{"aws:autoscaling:groupname", "web"}}),
        MakeInstance("c", "10.0.0.3", {Tag{kAbsent, "web"}}), MakeInstance("d", "10.0.0.4", {})},
       {"web:"}},
      {"an empty or absent value names no group, not even one called \"\"",
       {"", "web"},
       {MakeInstance("a", "10.0.0.1", {GroupTag("")}), MakeInstance("b", "10.0.0.2", {GroupTag(kAbsent)})},
       {":", "web:"}},
      {"the first tag with the key decides, whatever comes after it",
       {"web", "db"},
       {MakeInstance("a", "10.0.0.1", {Tag{"Name", "db"}, GroupTag("web"), GroupTag("db")}),
        MakeInstance("b", "10.0.0.2", {GroupTag(kAbsent), GroupTag("db")})},
       {"web: a=10.0.0.1", "db:"}},
      {"a group that was not asked for is left out",
       {"web"},
       {Member("Web", "a", "10.0.0.1"), Member("other", "b", "10.0.0.2")},
       {"web:"}},
      {"an address that does not parse gives a node without address",
       {"web"},
       {Member("web", "a", "10.0.0.300"), Member("web", "b", " 10.0.0.2"),
        Member("web", "c", "fe80::1%eth0")},
       {"web: a=<nil> b=<nil> c=<nil>"}},
      {"IPv6 addresses are kept", {"web"}, {Member("web", "a", "2001:DB8::0:1")}, {"web: a=2001:db8::1"}},
  };
  for (const Case& c : cases) {
    common::Groups groups = NamedGroups(c.groups);
    // Protocol and port are the same for every case and do not show in Listing; NewNodeTest checks
    // them.
    extractInstances(c.instances, "http", 80, groups);
    EXPECT_EQ(Listing(groups), c.listing) << c.name;
    // Skipped instances and addresses that do not parse are no errors: the pass as a whole still
    // succeeds.
    EXPECT_FALSE(groups.Err.Failed()) << c.name;
  }
}

// Calls newNode directly with a name and an address present, so only the conversion is tested, not
// the choice of instances.
TEST(NewNodeTest, NameProtocolPortAndAddress) {
  struct Case {
    Text name;
    Text ip;
    std::vector<uint8_t> bytes;  // the address as held: 16 bytes or none
  };
  const std::vector<uint8_t> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3};
  const std::vector<uint8_t> v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const Case cases[] = {
      {"ip-10-1-2-3.eu-west-1.compute.internal", "10.1.2.3", mapped},
      {"ip-10-1-2-3.eu-west-1.compute.internal", "::ffff:10.1.2.3", mapped},
      {"  Mixed Case Name  ", "2001:db8::1", v6},
      {"a", "not an address", {}},
      {"a", "10.1.2", {}},
  };
  for (const Case& c : cases) {
    const common::Node node = newNode("https", 8443, MakeInstance(c.name, c.ip, {GroupTag("web")}));
    // Dereferencing needs a value: a case added to this table must give both name and address.
    EXPECT_EQ(node.Name, *c.name) << "unchanged";
    EXPECT_EQ(node.Proto, "https");
    EXPECT_EQ(node.Port, 8443u);
    const auto held = node.IP.bytes();
    // No bytes at all means that the text did not parse; a zero address would have 16 bytes and
    // fail the comparison.
    EXPECT_EQ(std::vector<uint8_t>(held.begin(), held.end()), c.bytes) << *c.ip;
  }
}

// EC2 as a test scripts it: each call takes the next page (or failure) and
// the requests are kept.
class ScriptedEc2 : public awsEc2Describer {
 public:
  // One page as EC2 returns it, with instances grouped into reservations. When failure is set, the
  // other two fields are ignored. Its default lets tables of successful pages leave it out.
  struct Step {
    std::vector<std::vector<Instance>> reservations;
    Text next_token;
    Error failure = Error();
  };
  explicit ScriptedEc2(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}

  Result<DescribeInstancesOutput> DescribeInstances(const DescribeInstancesInput& input) override {
    // Recorded before the outcome is known, so failed and surplus calls count among the requests
    // too.
    requests.push_back(input);
    // A caller that goes on after the last token gets an error here; taking the front of an empty
    // deque would be undefined behaviour.
    if (steps_.empty()) return platform::Fail("no page left: the listing should have ended");
    Step step = std::move(steps_.front());
    // The step is used up even when it fails, so the next call gets the one after it. The test
    // with a failing page relies on this to script two passes in one list.
    steps_.pop_front();
    if (step.failure.Failed()) return platform::Fail(step.failure);
    DescribeInstancesOutput out;
    // Each inner list becomes one reservation. An empty outer list is a page without reservations,
    // while {{}} is a page with one reservation that has no instances.
    for (auto& instances : step.reservations) out.reservations.push_back(Reservation{std::move(instances)});
    out.next_token = std::move(step.next_token);
    return out;
  }

  // One entry per request, in order. The first should be absent and each later one the token of
  // the page before it.
  std::vector<Text> TokensSent() const {
    std::vector<Text> tokens;
    for (const auto& r : requests) tokens.push_back(r.next_token);
    return tokens;
  }

  std::vector<DescribeInstancesInput> requests;

 private:
  // The steps not yet served, next one in front.
  std::deque<Step> steps_;
};

std::vector<std::string> Names(const std::vector<Instance>& instances) {
  std::vector<std::string> names;
  names.reserve(instances.size());
  // An instance without a name shows as "(absent)", so it turns up as a readable mismatch in the
  // comparison.
  for (const Instance& i : instances) names.push_back(i.private_dns_name.value_or("(absent)"));
  return names;
}

// EC2 matches a filter when any of its values matches, so one filter with all group names makes
// one listing serve every group.
TEST(FetchInstancesTest, OneFilterForAllGroupsAndEveryPageInOrder) {
  // Page one has two reservations, with a and b in the first and c in the second; page two has d.
  // The result must run a, b, c, d across both boundaries.
  ScriptedEc2 ec2({
      {{{Member("web", "a", "10.0.0.1"), Member("db", "b", "10.0.0.2")}, {Member("web", "c", "10.0.0.3")}},
       "token/1+=="},
      {{{Member("db", "d", "10.0.0.4")}}, kAbsent},
  });
  // The third name holds a space and a comma: it must arrive as one filter value, neither split
  // nor quoted.
  const Result<std::vector<Instance>> got = fetchInstances(ec2, {"web", "db", "a b,c"});
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_THAT(Names(*got), ElementsAre("a", "b", "c", "d"));
  ASSERT_EQ(ec2.requests.size(), 2u);
  // The request for a further page must repeat the filter and the page size; the token alone is
  // not enough here.
  for (const DescribeInstancesInput& r : ec2.requests) {
    // Stops the test unless there is exactly one filter, because the next lines index it.
    ASSERT_EQ(r.filters.size(), 1u);
    EXPECT_EQ(r.filters[0].name, "tag:aws:autoscaling:groupName");
    EXPECT_THAT(r.filters[0].values, ElementsAre("web", "db", "a b,c"));
    EXPECT_EQ(r.max_results, 1000);
  }
  EXPECT_THAT(ec2.TokensSent(), ElementsAre(kAbsent, Text("token/1+==")));
}

// Only an absent or empty token ends the listing; how many instances a page holds has no say in
// it.
TEST(FetchInstancesTest, WhereTheListingEnds) {
  struct Case {
    std::string_view name;
    std::vector<ScriptedEc2::Step> pages;
    std::vector<Text> tokens_sent;
    std::vector<std::string> instances;
  };
  // In the third case page one gives a and t1, page two has no reservation but t2, page three an
  // empty reservation and t3, and page four b without token: four requests, two instances. The
  // last case uses blanks, a percent sign, non-ASCII and control bytes to show that a token is not
  // trimmed, decoded or re-encoded.
  const Case cases[] = {
      {"no token: one page", {{{{Member("web", "a", "10.0.0.1")}}, kAbsent}}, {kAbsent}, {"a"}},
      {"an empty token ends the listing",
       {{{{Member("web", "a", "10.0.0.1")}}, "t1"}, {{{Member("web", "b", "10.0.0.2")}}, ""}},
       {kAbsent, "t1"},
       {"a", "b"}},
      {"an empty page with a token is not the end",
       {{{{Member("web", "a", "10.0.0.1")}}, "t1"},
        {{}, "t2"},
        {{{}}, "t3"},
        {{{Member("web", "b", "10.0.0.2")}}, kAbsent}},
       {kAbsent, "t1", "t2", "t3"},
       {"a", "b"}},
      {"a token goes back exactly as it came",
       {{{}, " \t=/+%20 x\n"}, {{}, "\xc3\xa9\x01"}, {{}, kAbsent}},
       {kAbsent, " \t=/+%20 x\n", "\xc3\xa9\x01"},
       {}},
  };
  for (const Case& c : cases) {
    ScriptedEc2 ec2(c.pages);
    const Result<std::vector<Instance>> got = fetchInstances(ec2, {"web"});
    // One request too many also ends here, with the message ScriptedEc2 gives when its pages run
    // out.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(ec2.TokensSent(), c.tokens_sent) << c.name;
    EXPECT_EQ(Names(*got), c.instances) << c.name;
  }
}

// The functions that reach outside the process, replaced for one test and
// put back after it; AWS_SHARED_CREDENTIALS_FILE, USER and HOME are saved
// and put back too.
class OutsideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before any test changes them, with unset kept apart from empty so that TearDown can
    // restore either.
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
      saved_.emplace_back(name, value != nullptr ? Text(value) : kAbsent);
    }
    // SetUp puts failing functions in place of two of these hooks, so a test that needs the real
    // lookup or setter takes it from the saved copy.
    saved_lookup_ = lookupUserID;
    saved_set_ = setEnv;
    saved_load_ = loadDefaultConfig;
    // No test may find the account of whoever runs it, nor real AWS settings.
    lookupUserID = [](uid_t uid) -> Result<User> {
      return platform::Fail("user: unknown userid " + std::to_string(uid));
    };
    // Fails by default: a test that gets as far as loading must put its own loader in place first.
    loadDefaultConfig = [](const LoadOptions&) -> Result<ClientSetup> {
      return platform::Fail("the test did not expect the configuration to be loaded");
    };
  }
  // GoogleTest runs this after a failed assertion too. Restoring the hooks matters beyond the next
  // test's results: lambdas put in place by a test may refer to its local variables, which are
  // gone by now.
  void TearDown() override {
    for (const auto& [name, value] : saved_) Put(name, value);
    lookupUserID = saved_lookup_;
    setEnv = saved_set_;
    loadDefaultConfig = saved_load_;
  }

  // Calls setenv itself and not the setEnv hook, so it still works while a test has a failing
  // setter in place.
  static void Put(const std::string& name, const Text& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    } else {
      unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
    }
  }
  static Text Get(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    // Copied into a string at once, because a later setenv or unsetenv may invalidate the pointer
    // from getenv.
    return value != nullptr ? Text(value) : kAbsent;
  }

  // The variables that are saved and restored. A test that changes another one must add it here,
  // or the change leaks into later tests.
  static constexpr const char* kVariables[] = {"AWS_SHARED_CREDENTIALS_FILE", "USER", "HOME"};

  decltype(lookupUserID) saved_lookup_;
  decltype(setEnv) saved_set_;

 private:
  std::vector<std::pair<std::string, Text>> saved_;
  decltype(loadDefaultConfig) saved_load_;
};

// Follows the order of sources: a variable that is already set, even to "", wins without a lookup;
// then comes the account's home; then HOME, which counts only if USER is set too.
TEST_F(OutsideTest, SharedCredentialsFile) {
  struct Case {
    std::string_view name;
    Text variable;         // AWS_SHARED_CREDENTIALS_FILE before
    Text account_home;     // what the user database gives; absent: no entry
    Text user, home;       // USER and HOME
    Text want;             // the variable after
    std::string_view err;  // the error, if any
  };
  const std::string uid = std::to_string(getuid());
  // The path is the home with "/.aws/credentials" appended and nothing tidied: "/home/acct/" gives
  // a double slash, and "" gives "/.aws/credentials". An empty USER or HOME counts as not set. The
  // U in the messages becomes the real user ID below, since that depends on who runs the test.
  const Case cases[] = {
      {"unset: the account's home", kAbsent, "/home/acct", "env-user", "/env/home",
       "/home/acct/.aws/credentials", ""},
      {"the home is not trimmed or joined", kAbsent, "/home/acct/", kAbsent, kAbsent,
       "/home/acct//.aws/credentials", ""},
      {"an empty home is taken as given", kAbsent, "", kAbsent, kAbsent, "/.aws/credentials", ""},
      {"set empty: left empty", "", "/home/acct", kAbsent, kAbsent, "", ""},
      {"set: left as it is", "/etc/aws/creds", "/home/acct", kAbsent, kAbsent, "/etc/aws/creds", ""},
      {"no account entry: USER and HOME", kAbsent, kAbsent, "env-user", "/env/home",
       "/env/home/.aws/credentials", ""},
      {"no account entry and no HOME", kAbsent, kAbsent, "env-user", "", kAbsent,
       "cannot retrieve current user: user: unknown userid U, and $HOME not set in the environment"},
      {"no account entry and no USER", kAbsent, kAbsent, kAbsent, "/env/home", kAbsent,
       "cannot retrieve current user: user: unknown userid U, and $USER not set in the environment"},
      {"no account entry, no USER and no HOME", kAbsent, kAbsent, "", kAbsent, kAbsent,
       "cannot retrieve current user: user: unknown userid U, and $USER and $HOME not set in the "
       "environment"},
  };
  for (const Case& c : cases) {
    // All three are set anew for each case, because a successful case leaves the credentials
    // variable set and the next one would then skip the lookup.
    Put("AWS_SHARED_CREDENTIALS_FILE", c.variable);
    Put("USER", c.user);
    Put("HOME", c.home);
    std::vector<uid_t> looked_up;
    lookupUserID = [&](uid_t id) -> Result<User> {
      looked_up.push_back(id);
      if (!c.account_home) return platform::Fail("user: unknown userid " + std::to_string(id));
      return User{"acct", *c.account_home};
    };
    const Error err = setSharedCredentialsFile();
    std::string want_err(c.err);
    // "userid " is seven characters long, so the U to replace stands at at + 7. Cases that expect
    // no error have no match and stay as they are.
    if (const size_t at = want_err.find("userid U"); at != std::string::npos)
      want_err.replace(at + 7, 1, uid);
    EXPECT_EQ(err.Message(), want_err) << c.name;
    EXPECT_EQ(Get("AWS_SHARED_CREDENTIALS_FILE"), c.want) << c.name;
    // The process's own user ID is looked up, and only when needed.
    EXPECT_EQ(looked_up, c.variable ? std::vector<uid_t>{} : std::vector<uid_t>{getuid()}) << c.name;
  }
}

// The setter's message comes back without prefix; "unable to set shared credentials file " is
// added by CheckConf, one level up.
TEST_F(OutsideTest, FailingSetterIsReportedUnchanged) {
  // Must be unset, or the setter would not be called at all.
  Put("AWS_SHARED_CREDENTIALS_FILE", kAbsent);
  lookupUserID = [](uid_t) -> Result<User> { return User{"acct", "/home/acct"}; };
  std::vector<std::pair<std::string, std::string>> calls;
  setEnv = [&](const std::string& name, const std::string& value) {
    calls.emplace_back(name, value);
    return Error("setenv: cannot allocate memory");
  };
  EXPECT_EQ(setSharedCredentialsFile().Message(), "setenv: cannot allocate memory");
  // Exactly one call: a failed set is not tried again.
  EXPECT_THAT(calls, ElementsAre(std::pair<std::string, std::string>("AWS_SHARED_CREDENTIALS_FILE",
                                                                     "/home/acct/.aws/credentials")));
}

TEST_F(OutsideTest, TheRealUserLookup) {
  // An ID that no account has; the process's own ID usually has one, and
  // then a home directory.
  const Result<User> nobody = saved_lookup_(3999999999u);
  ASSERT_FALSE(nobody.has_value());
  // The ID lies above 2147483647, the largest signed 32-bit number, so printing it as signed would
  // show a negative number here.
  EXPECT_EQ(nobody.error().Message(), "user: unknown userid 3999999999");
}

// No network in unit tests: every request fails before it is sent.
class NoNetwork : public platform::aws::Transport {
 public:
  Result<platform::http::Response> Do(const platform::http::Request&) override {
    return platform::Fail("no network in unit tests");
  }
};

// A source started from words (after the source word) as the entry point
// starts it, with the AWS configuration loading replaced by load.
struct Started {
  // The source keeps a pointer to its conf and reads it in every Resolve, so both are held
  // together and the conf lives as long as the tests use the source.
  AWS2Resolver source;
  std::unique_ptr<common::GenericConf> conf;
  Error error;
};

std::unique_ptr<Started> Start(std::vector<std::string> words) {
  // Made on the heap so that the source keeps its address when returned: InitConfParser registers
  // a pointer to the source's region field with the flags.
  auto s = std::make_unique<Started>();
  words.insert(words.begin(), "aws");
  testsupport::CaptureFd err(STDERR_FILENO);
  auto conf = common::InitResolver(s->source, "tarnwatch", words);
  if (conf.has_value()) {
    s->conf = std::move(*conf);
  } else {
    // On failure conf stays null and the source must not be used; tests check error first.
    s->error = conf.error();
  }
  return s;
}

// A loaded configuration that cannot reach anything.
ClientSetup Unreachable(std::string region) {
  ClientSetup setup;
  setup.config.region = std::move(region);
  // If a test forgets to replace the client, its requests fail with a clear message and do not go
  // out to AWS.
  setup.runtime.services = std::make_shared<NoNetwork>();
  return setup;
}

// Each failing case stops CheckConf at a different step, and the message together with
// variable_at_load shows that no later step ran.
TEST_F(OutsideTest, CheckConfStepsInOrder) {
  struct Case {
    std::string_view name;
    std::vector<std::string> words;
    bool account_found;
    Error set_error;   // what the setter returns
    Error load_error;  // what loading returns
    std::string err;
    Text
        variable_at_load;  // AWS_SHARED_CREDENTIALS_FILE when the configuration is loaded; absent: not loaded
  };
  const std::string uid = std::to_string(getuid());
  // The first case has no findable account either, yet reports "no group given", so the groups are
  // checked before the lookup. In the cases that reach loading, the variable already holds the
  // path.
  const Case cases[] = {
      {"no group, before anything else",
       {"--region", "eu-west-3"},
       false,
       Error(),
       Error(),
       "no group given",
       kAbsent},
      {"the account cannot be found",
       {"--group", "web"},
       false,
       Error(),
       Error(),
       "unable to set shared credentials file cannot retrieve current user: user: unknown userid " + uid +
           ", and $USER and $HOME not set in the environment",
       kAbsent},
      {"the variable cannot be set",
       {"--group", "web"},
       true,
       Error("setenv: out of memory"),
       Error(),
       "unable to set shared credentials file setenv: out of memory",
       kAbsent},
      {"loading fails after the variable is set",
       {"--group", "web"},
       true,
       Error(),
       Error("failed to get shared config profile, nowhere"),
       "unable to load default config err: failed to get shared config profile, nowhere",
       "/home/acct/.aws/credentials"},
      {"all is well",
       {"--group", "web", "--region", "eu-west-3"},
       true,
       Error(),
       Error(),
       "",
       "/home/acct/.aws/credentials"},
  };
  for (const Case& c : cases) {
    // Cleared for every case: a variable left from the case before would skip the lookup and the
    // setter, and USER with HOME would replace the missing account.
    Put("AWS_SHARED_CREDENTIALS_FILE", kAbsent);
    Put("USER", kAbsent);
    Put("HOME", kAbsent);
    lookupUserID = [&](uid_t id) -> Result<User> {
      if (!c.account_found) return platform::Fail("user: unknown userid " + std::to_string(id));
      return User{"acct", "/home/acct"};
    };
    if (c.set_error.Failed()) {
      setEnv = [&](const std::string&, const std::string&) { return c.set_error; };
    } else {
      // The real setter, since the loader below reads the variable from the environment. It also
      // replaces the failing setter of an earlier case.
      setEnv = saved_set_;
    }
    Text variable_at_load;
    loadDefaultConfig = [&](const LoadOptions&) -> Result<ClientSetup> {
      // Read at the moment of loading, because a look after Start could not tell whether the
      // variable was set before or after the configuration was loaded.
      variable_at_load = Get("AWS_SHARED_CREDENTIALS_FILE");
      if (c.load_error.Failed()) return platform::Fail(c.load_error);
      return Unreachable("eu-west-3");
    };
    auto s = Start(c.words);
    EXPECT_EQ(s->error.Message(), c.err) << c.name;
    EXPECT_EQ(variable_at_load, c.variable_at_load) << c.name;
    if (c.load_error.Failed()) {
      // The loader's error stays reachable as the cause.
      EXPECT_EQ(s->error.Cause().Message(), c.load_error.Message()) << c.name;
    }
  }
}

TEST_F(OutsideTest, RegionOverride) {
  // Set but empty, so CheckConf needs no user lookup, which the fixture makes fail. The tests
  // below do the same.
  Put("AWS_SHARED_CREDENTIALS_FILE", "");
  struct Case {
    std::vector<std::string> words;
    std::string region;
  };
  // Without the flag the loader gets an empty region and must find one itself. The flag is
  // accepted with one dash and with "=" as well.
  const Case cases[] = {
      {{"--group", "web"}, ""},
      {{"--group", "web", "--region", "ap-southeast-2"}, "ap-southeast-2"},
      {{"--group", "web", "-region=eu-north-1"}, "eu-north-1"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> regions;
    loadDefaultConfig = [&](const LoadOptions& options) -> Result<ClientSetup> {
      regions.push_back(options.region);
      return Unreachable(options.region);
    };
    auto s = Start(c.words);
    ASSERT_FALSE(s->error.Failed()) << s->error.Message();
    // A single element: the configuration is loaded once per start, not once per group or pass.
    EXPECT_THAT(regions, ElementsAre(c.region));
  }
}

TEST_F(OutsideTest, TheClientIsBuiltFromTheLoadedConfiguration) {
  // Nothing is checked at start-up: a configuration without region starts,
  // and its first pass fails.
  Put("AWS_SHARED_CREDENTIALS_FILE", "");
  loadDefaultConfig = [](const LoadOptions&) -> Result<ClientSetup> { return Unreachable(""); };
  auto s = Start({"--group", "web"});
  ASSERT_FALSE(s->error.Failed()) << s->error.Message();
  const common::Groups answer = s->source.Resolve();
  // The error is about the region and not the text from NoNetwork, so the request failed before it
  // reached the transport.
  EXPECT_EQ(
      answer.Err.Message(),
      "operation error EC2: DescribeInstances, failed to resolve service endpoint, endpoint rule error, "
      "Invalid Configuration: Missing Region");
  EXPECT_TRUE(answer.List.empty());
}

// Goes from flags to nodes with a two-page listing: nodes of one group are gathered across pages,
// "idle" stays without nodes, and the instance of "gone", which was not asked for, is dropped.
TEST_F(OutsideTest, ResolveMakesOneGroupPerNameFromOneListing) {
  Put("AWS_SHARED_CREDENTIALS_FILE", "");
  loadDefaultConfig = [](const LoadOptions&) -> Result<ClientSetup> { return Unreachable("eu-west-3"); };
  // --ipv6 and the host's own address change nothing here.
  auto s = Start({"--group", "web", "--group", "db", "--group", "idle", "--proto", "https", "--ipv6"});
  ASSERT_FALSE(s->error.Failed()) << s->error.Message();
  const std::vector<ScriptedEc2::Step> listing = {
      {{{Member("web", "w2", "10.0.0.2"), Member("db", "d1", "10.0.1.1")}}, "next"},
      {{{Member("web", "w1", "10.0.0.1"), Member("web", "local", "127.0.0.1")},
        {Member("gone", "g", "10.0.9.9")}},
       kAbsent},
  };
  auto owned = std::make_unique<ScriptedEc2>(std::vector<ScriptedEc2::Step>(listing));
  // Taken before ownership moves to the source; it stays valid while the source keeps this client.
  ScriptedEc2& ec2 = *owned;
  // Must come after Start, because CheckConf builds a client of its own and would replace this
  // one.
  s->source.SetClient(std::move(owned));
  const common::Groups answer = s->source.Resolve();
  EXPECT_FALSE(answer.Err.Failed()) << answer.Err.Message();
  EXPECT_THAT(Listing(answer),
              ElementsAre("web: w2=10.0.0.2 w1=10.0.0.1 local=127.0.0.1", "db: d1=10.0.1.1", "idle:"));
  for (const common::Group& g : answer.List) {
    for (const common::Node& n : g.Nodes) {
      EXPECT_EQ(n.Proto, "https");
      // No port was given: 443 follows from the protocol https.
      EXPECT_EQ(n.Port, 443u);
      EXPECT_EQ(n.IP.size(), 16u);
    }
  }
  EXPECT_THAT(ec2.requests.at(0).filters.at(0).values, ElementsAre("web", "db", "idle"));
}

TEST_F(OutsideTest, AFailedPageFailsThePass) {
  Put("AWS_SHARED_CREDENTIALS_FILE", "");
  loadDefaultConfig = [](const LoadOptions&) -> Result<ClientSetup> { return Unreachable("eu-west-3"); };
  // Resolve begins by sleeping out the rest of the interval; with 1ns the second pass follows
  // without a noticeable wait.
  auto s = Start({"--group", "web", "--every", "1ns"});
  ASSERT_FALSE(s->error.Failed()) << s->error.Message();
  const Error throttled(
      "operation error EC2: DescribeInstances, exceeded maximum number of attempts, 3, https response error "
      "StatusCode: 503, RequestID: r-2, api error RequestLimitExceeded: Request limit exceeded.",
      503);
  // Both passes draw on the same list of steps, two each. This works only if the first pass stops
  // at its failed page and asks for nothing more.
  auto owned = std::make_unique<ScriptedEc2>(std::vector<ScriptedEc2::Step>{
      // First pass: page two fails.
      {{{Member("web", "w1", "10.0.0.1")}}, "t1", Error()},
      {{}, kAbsent, throttled},
      // Second pass: from the first page again, and whole.
      {{{Member("web", "w1", "10.0.0.1")}}, "t1", Error()},
      {{{Member("web", "w2", "10.0.0.2")}}, kAbsent, Error()},
  });
  ScriptedEc2& ec2 = *owned;
  s->source.SetClient(std::move(owned));

  const common::Groups failed = s->source.Resolve();
  EXPECT_EQ(failed.Err.Message(), throttled.Message()) << "no prefix";
  // The code has to survive the way through fetchInstances and Resolve, so the error is passed on
  // as it is, not rebuilt from its text.
  EXPECT_EQ(failed.Err.Code(), 503) << "the client's own error";
  EXPECT_TRUE(failed.List.empty()) << "not even the groups of page one";

  const common::Groups next = s->source.Resolve();
  EXPECT_FALSE(next.Err.Failed());
  // w1 appears once, so nothing from the failed pass was carried over.
  EXPECT_THAT(Listing(next), ElementsAre("web: w1=10.0.0.1 w2=10.0.0.2"));
  // Each pass begins without a token: the second does not resume at t1, where the first one
  // failed.
  EXPECT_THAT(ec2.TokensSent(), ElementsAre(kAbsent, Text("t1"), kAbsent, Text("t1")));
}

}  // namespace
}  // namespace tarnwatch::aws
