/*
 * Takes the Azure source from its command-line words to the groups of a pass, with fakes in place
 * of Azure. The fixture replaces the four function values that supply the environment, the
 * credential and the two clients; the steps that list, extract and match are left as they are, so
 * a pass goes through the real ones. A test first fills env, the errors and azure, then calls
 * Start, then Resolve. Both fake clients read the one FakeAzure, which also records what was
 * asked. A test that starts more than once assigns a fresh source before each further start.
 */
#include "src/azure/azure_resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/azure/test_fakes.h"
#include "tests/support/test_support.h"

namespace tarnwatch::azure {
namespace {

using platform::Error;
using platform::Result;
using platform::azure::AccessToken;
using platform::azure::Environment;
using platform::azure::TokenCredential;

// Can be built and handed on like a real credential, but gives an error instead of a token. The
// fake clients are made from azure alone and are not given it.
class NoToken : public TokenCredential {
 public:
  Result<AccessToken> GetToken(std::string_view) override { return platform::Fail("no token in unit tests"); }
  void Invalidate() override {}
};

// What the replaced construction steps saw.
struct Seen {
  // Names in call order. A step adds its name before it checks its error, so a failing step is
  // still the last entry: a credential error leaves just "credential".
  std::vector<std::string> steps;
  // Set by the VMs client step alone; the interfaces step ignores the subscription it is given.
  std::string subscription;
};

// Puts fakes in place of the construction steps and of the environment, and
// puts the real ones back afterwards.
class ResolverTest : public ::testing::Test {
 protected:
  // The lambdas capture this fixture and read its members when they are called, not when they are
  // installed. A test can therefore change env or an error after SetUp and the next start will see
  // it.
  void SetUp() override {
    // Must come before the assignments below: saved later, the values would be the fakes, and
    // TearDown would leave lambdas that point to a destroyed fixture. The four values are matched
    // to the fields of Saved by position.
    saved_ = {processEnvironment, newEnvironmentCredential, newVirtualMachineScaleSetVMsClient,
              newInterfacesClient};
    processEnvironment = [this] { return Environment(env); };
    newEnvironmentCredential = [this](const Environment&) -> Result<std::shared_ptr<TokenCredential>> {
      seen.steps.emplace_back("credential");
      if (credentialError.Failed()) return platform::Fail(credentialError);
      return std::make_shared<NoToken>();
    };
    newVirtualMachineScaleSetVMsClient =
        [this](const Environment&, const std::string& subscription,
               const std::shared_ptr<TokenCredential>& credential) -> Result<std::unique_ptr<vmConnecter>> {
      seen.steps.emplace_back("vms");
      seen.subscription = subscription;
      // Makes the successful cases prove that the credential of the step before was handed on to
      // the client.
      if (credential == nullptr) return platform::Fail("no credential");
      if (vmsError.Failed()) return platform::Fail(vmsError);
      // The client gets the FakeAzure that azure points to at this moment. A test that replaces
      // azure has to do it before Start, or the source keeps listing from the old one.
      return std::make_unique<fakes::FakeVMs>(azure);
    };
    newInterfacesClient =
        [this](const Environment&, const std::string&,
               const std::shared_ptr<TokenCredential>&) -> Result<std::unique_ptr<nicConnecter>> {
      seen.steps.emplace_back("nics");
      if (nicsError.Failed()) return platform::Fail(nicsError);
      return std::make_unique<fakes::FakeNICs>(azure);
    };
  }
  // The function values are global to the process, so each test has to give them back for the next
  // one.
  void TearDown() override {
    processEnvironment = saved_.environment;
    newEnvironmentCredential = saved_.credential;
    newVirtualMachineScaleSetVMsClient = saved_.vms;
    newInterfacesClient = saved_.nics;
  }

  // Starts the source from the words after "azure", as the entry point does.
  Error Start(std::vector<std::string> words) {
    words.insert(words.begin(), "azure");
    words.emplace_back("--every=1ms");
    // Lives until the function returns, so it covers the whole of InitResolver, on the failing
    // path too.
    testsupport::CaptureFd err(STDERR_FILENO);
    auto started = common::InitResolver(source, "tarnwatch", words);
    if (!started) return started.error();
    // The source refers to its configuration by a plain pointer, so the fixture takes ownership
    // here: the configuration has to outlive this call for Resolve to use it.
    conf = std::move(*started);
    return {};
  }

  // A default-constructed Error means no failure, so a test that sets none of the three below gets
  // construction steps that succeed.
  Environment::Variables env;
  Error credentialError;
  Error vmsError;
  Error nicsError;
  Seen seen;
  std::shared_ptr<fakes::FakeAzure> azure = std::make_shared<fakes::FakeAzure>();
  AzureResolver source;
  std::unique_ptr<common::GenericConf> conf;

 private:
  // Field types come from the function values themselves, so they follow a change of signature in
  // the header.
  struct Saved {
    decltype(processEnvironment) environment;
    decltype(newEnvironmentCredential) credential;
    decltype(newVirtualMachineScaleSetVMsClient) vms;
    decltype(newInterfacesClient) nics;
  } saved_;
};

// Registers the options on a bare configuration, without InitResolver, so none of the construction
// steps is involved.
TEST_F(ResolverTest, OptionsAndTheirHelp) {
  common::GenericConf gconf("tarnwatch azure");
  AzureResolver resolver;
  resolver.InitConfParser(gconf);
  std::string listing;
  // Appends, because the help may arrive in more than one piece.
  gconf.Flags.SetOutput([&](std::string_view text) { listing += text; });
  gconf.Flags.PrintDefaults();
  EXPECT_THAT(listing,
              ::testing::HasSubstr("Azure resource group where the scale set is located. Defaulting to the "
                                   "AZURE_BASE_GROUP_NAME environment variable value when left emtpy."));
  EXPECT_THAT(listing,
              ::testing::HasSubstr("Your Azure subscription ID. Defaulting to the AZURE_SUBSCRIPTION_ID "
                                   "environment variable value when left emtpy."));
  EXPECT_THAT(listing, ::testing::HasSubstr("-resourcegroup"));
  EXPECT_THAT(listing, ::testing::HasSubstr("-subscriptionid"));
}

// Each row changes what one stage is given and names both the message and the steps that ran. The
// rows with a missing option expect no steps, so the options are checked before anything is built;
// a failing step keeps the later ones from running, as with the VMs client, which leaves
// "credential" and "vms" but not "nics".
TEST_F(ResolverTest, CheckConfStepsInOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> words;
    Environment::Variables env;
    Error credentialError, vmsError, nicsError;
    // Empty when the start has to succeed; Start then returns a default Error, whose message is
    // compared with it.
    std::string err;
    std::vector<std::string> steps;
  };
  const std::vector<std::string> full = {"--group=web", "--resourcegroup=rg", "--subscriptionid=sub"};
  const std::vector<Case> cases = {
      {"no group, before anything else",
       {"--resourcegroup=rg", "--subscriptionid=sub"},
       {},
       {},
       {},
       {},
       "no group given",
       {}},
      {"no resource group",
       {"--group=web", "--subscriptionid=sub"},
       {{"AZURE_BASE_GROUP_NAME", ""}},
       {},
       {},
       {},
       "no resource group given (neither via --resourcegroup nor $AZURE_BASE_GROUP_NAME)",
       {}},
      {"no subscription",
       {"--group=web", "--resourcegroup=rg"},
       {},
       {},
       {},
       {},
       "no subscription ID given (neither via --subscriptionid nor $AZURE_SUBSCRIPTION_ID)",
       {}},
      {"both from the environment",
       {"--group=web"},
       {{"AZURE_BASE_GROUP_NAME", "rg"}, {"AZURE_SUBSCRIPTION_ID", "sub"}},
       {},
       {},
       {},
       "",
       {"credential", "vms", "nics"}},
      {"the credential",
       full,
       {},
       Error("missing environment variable AZURE_TENANT_ID"),
       {},
       {},
       "azure unable to get credentials from env missing environment variable AZURE_TENANT_ID",
       {"credential"}},
      {"the VMs client",
       full,
       {},
       {},
       Error(
           "invalid value \"Mars\" for environment variable AZURE_ENVIRONMENT. Valid values are AzureChina, "
           "AzureGovernment, and AzurePublic"),
       {},
       "azure unable to instantiate vm scale set client invalid value \"Mars\" for environment variable "
       "AZURE_ENVIRONMENT. Valid values are AzureChina, AzureGovernment, and AzurePublic",
       {"credential", "vms"}},
      {"the network client",
       full,
       {},
       {},
       {},
       Error("boom"),
       "azure unable to instantiate nic client boom",
       {"credential", "vms", "nics"}},
      {"all well", full, {}, {}, {}, {}, "", {"credential", "vms", "nics"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env = c.env;
    credentialError = c.credentialError;
    vmsError = c.vmsError;
    nicsError = c.nicsError;
    // The fixture lives through all rows, so without this the steps of earlier rows would pile up
    // in the list.
    seen = {};
    // Drops the options and clients of the row before; otherwise a resource group given there
    // could hide that this row gives none.
    source = AzureResolver();
    const Error err = Start(c.words);
    EXPECT_EQ(err.Message(), c.err);
    EXPECT_EQ(seen.steps, c.steps);
    // Selects two of the eight rows, the VMs client and the network client. Rows with a missing
    // option have no underlying error, and the credential row is left out on purpose by its own
    // condition.
    if (!c.credentialError.Failed() && !c.err.empty() && !c.steps.empty()) {
      // The underlying error stays attached as the cause.
      EXPECT_FALSE(err.Cause().Message().empty());
    }
  }
}

// The environment holds both values during both starts, so the first start shows that the options
// win and the second that the environment is used without them. The subscription is visible once
// the client is built, but the resource group only reaches the fake with a listing, which is why
// each half runs a pass.
TEST_F(ResolverTest, OptionsWinOverTheEnvironment) {
  env = {{"AZURE_BASE_GROUP_NAME", "from-env"}, {"AZURE_SUBSCRIPTION_ID", "env-sub"}};
  azure->scaleSets["web"] = {};
  ASSERT_FALSE(Start({"--group=web", "--resourcegroup=from-option", "--subscriptionid=opt-sub"}).Failed());
  EXPECT_EQ(seen.subscription, "opt-sub");
  (void)source.Resolve();
  EXPECT_EQ(azure->resourceGroupSeen, "from-option");

  // A new source, so the values given as options above cannot be the ones found below.
  source = AzureResolver();
  ASSERT_FALSE(Start({"--group=web"}).Failed());
  EXPECT_EQ(seen.subscription, "env-sub");
  (void)source.Resolve();
  EXPECT_EQ(azure->resourceGroupSeen, "from-env");
}

// One member of a VM listing. The number serves as the end of the ID, as the instance ID and as
// the end of the computer name: VM("web", 7) has instance ID "7" and the name "web7".
std::string VM(const std::string& scaleSet, int n, const std::string& state = "Succeeded") {
  return R"({"id":"/subscriptions/sub/resourceGroups/RG/providers/Microsoft.Compute/virtualMachineScaleSets/)" +
         scaleSet + "/virtualMachines/" + std::to_string(n) + R"(","instanceId":")" + std::to_string(n) +
         R"(","properties":{"provisioningState":")" + state + R"(","osProfile":{"computerName":")" +
         scaleSet + std::to_string(n) + R"("}}})";
}

// One primary interface with a single address. Apart from the case of the resource group, its
// virtualMachine ID has to stay equal to the ID that VM writes for the same number, since that is
// the key on which the two tables are joined.
std::string NIC(const std::string& scaleSet, int n, const std::string& address) {
  return R"({"id":"/nic/)" + scaleSet + std::to_string(n) +
         R"(","properties":{"primary":true,"virtualMachine":{"id":"/subscriptions/sub/resourceGroups/rg/providers/Microsoft.Compute/virtualMachineScaleSets/)" +
         scaleSet + "/virtualMachines/" + std::to_string(n) +
         R"("},"ipConfigurations":[{"properties":{"privateIPAddress":")" + address + R"("}}]}})";
}

const InstanceView kRunning = fakes::Parse<InstanceView>(R"({"statuses":[{"code":"PowerState/running"}]})");
const InstanceView kStopped = fakes::Parse<InstanceView>(R"({"statuses":[{"code":"PowerState/stopped"}]})");

// A scale set of running VMs at the given addresses.
fakes::FakeScaleSet Running(const std::string& name, const std::vector<std::string>& addresses) {
  // The position in addresses becomes the VM's number: for "web", the second address belongs to
  // instance "1", named "web1". Both listings have one page.
  fakes::FakeScaleSet set;
  std::string vms;
  std::string nics;
  for (size_t i = 0; i < addresses.size(); ++i) {
    vms += (i == 0 ? "" : ",") + VM(name, static_cast<int>(i));
    nics += (i == 0 ? "" : ",") + NIC(name, static_cast<int>(i), addresses[i]);
    // Views are looked up by instance ID, so the key has to be the same number that VM wrote.
    set.views[std::to_string(i)] = kRunning;
  }
  set.vmPages.emplace_back(fakes::Parse<VMPage>(R"({"value":[)" + vms + "]}"));
  set.nicPages.emplace_back(fakes::Parse<NICPage>(R"({"value":[)" + nics + "]}"));
  return set;
}

std::vector<std::string> Summary(const common::Groups& groups) {
  std::vector<std::string> out;
  for (const common::Group& g : groups.List) {
    std::vector<std::string> nodes;
    nodes.reserve(g.Nodes.size());
    for (const common::Node& n : g.Nodes) {
      nodes.push_back(n.Name + "=" + n.Proto + "://" + n.IP.String() + ":" + std::to_string(n.Port));
    }
    // Nodes come in the order of a hash table, which is not fixed, so they are sorted to compare.
    // The groups are left unsorted, because their order is part of what is tested.
    std::sort(nodes.begin(), nodes.end());
    std::string line = g.Name + ":";
    for (const std::string& n : nodes) line += " " + n;
    out.push_back(line);
  }
  return out;
}

// Four VMs are listed for "web" and two become nodes: 0 and 1 run, 2 is stopped, 7 is still being
// created.
TEST_F(ResolverTest, APassOverScaleSets) {
  // The VM listing writes the resource group in upper case, the interfaces
  // in lower case, as the services do.
  azure->scaleSets["web"] = Running("web", {"10.0.0.4", "fd00::5", "10.0.0.6"});
  azure->scaleSets["web"].views["2"] = kStopped;
  // A VM still being created is not asked for its state.
  azure->scaleSets["web"].vmPages.emplace_back(
      fakes::Parse<VMPage>(R"({"value":[)" + VM("web", 7, "Creating") + "]}"));
  // No pages at all: the group still has to appear, with no nodes.
  azure->scaleSets["empty"] = {};
  ASSERT_FALSE(Start({"--group=web", "--group=empty", "--resourcegroup=rg", "--subscriptionid=sub",
                      "--port=8080", "--proto=https"})
                   .Failed());
  const common::Groups groups = source.Resolve();
  ASSERT_FALSE(groups.Err.Failed()) << groups.Err.Message();
  EXPECT_EQ(Summary(groups), (std::vector<std::string>{
                                 "web: web0=https://10.0.0.4:8080 web1=https://fd00::5:8080",
                                 "empty:",
                             }));
  // The order of the instance views follows the VM table and is not fixed. The list is complete,
  // though, so a request for "view web 7" would fail the test.
  EXPECT_THAT(azure->asked, ::testing::UnorderedElementsAre("vms web", "nics web", "view web 0", "view web 1",
                                                            "view web 2", "vms empty", "nics empty"));
  EXPECT_TRUE(groups.Command.empty());
}

TEST_F(ResolverTest, AddressFamilies) {
  struct Case {
    std::string option;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"--ipv4", {"web: web0=http://10.0.0.4:80"}},
      {"--ipv6", {"web: web1=http://fd00::5:80"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    // Filled anew for each option, so a row does not depend on what the pass before left in the
    // fake.
    azure->scaleSets["web"] = Running("web", {"10.0.0.4", "fd00::5"});
    source = AzureResolver();
    ASSERT_FALSE(Start({"--group=web", "--resourcegroup=rg", "--subscriptionid=sub", c.option}).Failed());
    const common::Groups groups = source.Resolve();
    EXPECT_EQ(Summary(groups), c.want);
  }
}

// Breaks the second of three scale sets in a different place each time. The first has to be kept,
// the second must not show up in part, and the third must not be asked for.
TEST_F(ResolverTest, AFailureEndsThePassWithTheGroupsBeforeIt) {
  struct Case {
    std::string name;
    // Gets scale set "two" after it was filled with one running VM, so each row changes a set that
    // would otherwise succeed.
    std::function<void(fakes::FakeScaleSet&)> breakIt;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"no VM listing", [](fakes::FakeScaleSet& s) { s.noVMPager = true; }, "vm pager did not instantiate"},
      {"no NIC listing", [](fakes::FakeScaleSet& s) { s.noNICPager = true; },
       "net pager did not instantiate"},
      {"a VM page fails",
       [](fakes::FakeScaleSet& s) {
         // Comes after the good page, so the listing fails when a VM has already been read.
         s.vmPages.emplace_back(platform::Fail(
             Error("GET https://management.azure.com/x: RESPONSE 404: 404 Not Found: ERROR CODE: "
                   "ResourceNotFound: The Resource 'Microsoft.Compute/virtualMachineScaleSets/two' was not "
                   "found.")));
       },
       "GET https://management.azure.com/x: RESPONSE 404: 404 Not Found: ERROR CODE: ResourceNotFound: The "
       "Resource 'Microsoft.Compute/virtualMachineScaleSets/two' was not found."},
      {"a NIC page fails",
       [](fakes::FakeScaleSet& s) { s.nicPages.emplace_back(platform::Fail("nic page")); }, "nic page"},
      {"a VM vanished before its instance view", [](fakes::FakeScaleSet& s) { s.views.erase("0"); },
       "GET https://management.azure.com/x: RESPONSE 404: 404 Not Found: ERROR CODE: NotFound: The entity "
       "was not "
       "found in this Azure location."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaced before Start, since the clients take the pointer when they are built. It also
    // empties the record of requests checked at the end of the loop.
    azure = std::make_shared<fakes::FakeAzure>();
    // One address of each family, so the result tells whether --ipv4 was applied: a filtered group
    // would have lost one1.
    azure->scaleSets["one"] = Running("one", {"10.0.0.4", "fd00::1"});
    azure->scaleSets["two"] = Running("two", {"10.0.1.4"});
    azure->scaleSets["three"] = Running("three", {"10.0.2.4"});
    c.breakIt(azure->scaleSets["two"]);
    source = AzureResolver();
    // The filter does not apply to a failed pass.
    ASSERT_FALSE(Start({"--group=one", "--group=two", "--group=three", "--resourcegroup=rg",
                        "--subscriptionid=sub", "--ipv4"})
                     .Failed());
    const common::Groups groups = source.Resolve();
    EXPECT_EQ(groups.Err.Message(), c.err);
    EXPECT_EQ(Summary(groups),
              (std::vector<std::string>{"one: one0=http://10.0.0.4:80 one1=http://fd00::1:80"}));
    for (const std::string& asked : azure->asked)
      EXPECT_THAT(asked, ::testing::Not(::testing::HasSubstr("three")));
  }
}

}  // namespace
}  // namespace tarnwatch::azure
