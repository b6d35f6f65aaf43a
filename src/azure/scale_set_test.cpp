/*
 * Tests the steps from listing pages to nodes one at a time: extraction into the tables, reading
 * all pages, the power status, marking and matching. Pages and instance views are parsed from
 * JSON, so absent and null fields can be tried as well as wrong values. Where a client is needed,
 * FakeVMs answers from the instance views that the test stored in a FakeAzure under scale set and
 * instance ID. The last test joins extraction and matching, on IDs that differ in case.
 */
#include "src/azure/scale_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "src/azure/test_fakes.h"

namespace tarnwatch::azure {
namespace {

using fakes::ExampleAnswer;
using fakes::Parse;
using platform::Error;
using platform::Result;

constexpr std::string_view kVMList =
    "azure-rest-api-specs/compute-2022-11-01/VirtualMachineScaleSetVM_List_MinimumSet_Gen.json";
constexpr std::string_view kInstanceView =
    "azure-rest-api-specs/compute-2022-11-01/"
    "VirtualMachineScaleSetVM_Get_InstanceViewAutoPlacedOnDedicatedHostGroup.json";
constexpr std::string_view kNICList = "azure-rest-api-specs/network-2018-10-01/NetworkInterfaceList.json";

// A full ID with mixed case in its fixed parts, the base for the equality and hash checks at the
// end of the last test.
const std::string kVM0 =
    "/subscriptions/sub/resourceGroups/rg/providers/Microsoft.Compute/virtualMachineScaleSets/web/"
    "virtualMachines/0";

// The first row meets every condition; each other row lacks at least one of them and has to leave
// the table empty. The state is compared exactly, so "succeeded" in lower case does not count.
TEST(ExtractVMInfoTest, KeepsProvisionedVMsWithAName) {
  struct Case {
    std::string name;
    std::string vm;  // one member of the listing's value
    bool kept;
  };
  const std::vector<Case> cases = {
      {"complete",
       R"({"id":"/vm/0","instanceId":"0","properties":{"provisioningState":"Succeeded","osProfile":{"computerName":"web000000"}}})",
       true},
      {"null", "null", false},
      {"no id",
       R"({"instanceId":"0","properties":{"provisioningState":"Succeeded","osProfile":{"computerName":"a"}}})",
       false},
      {"empty id",
       R"({"id":"","instanceId":"0","properties":{"provisioningState":"Succeeded","osProfile":{"computerName":"a"}}})",
       false},
      {"no instance ID",
       R"({"id":"/vm/0","properties":{"provisioningState":"Succeeded","osProfile":{"computerName":"a"}}})",
       false},
      {"no properties", R"({"id":"/vm/0","instanceId":"0"})", false},
      {"still creating",
       R"({"id":"/vm/0","instanceId":"0","properties":{"provisioningState":"Creating","osProfile":{"computerName":"a"}}})",
       false},
      {"failed",
       R"({"id":"/vm/0","instanceId":"0","properties":{"provisioningState":"Failed","osProfile":{"computerName":"a"}}})",
       false},
      {"state in another case",
       R"({"id":"/vm/0","instanceId":"0","properties":{"provisioningState":"succeeded","osProfile":{"computerName":"a"}}})",
       false},
      {"no OS profile", R"({"id":"/vm/0","instanceId":"0","properties":{"provisioningState":"Succeeded"}})",
       false},
      {"OS profile null",
       R"({"id":"/vm/0","instanceId":"0","properties":{"provisioningState":"Succeeded","osProfile":null}})",
       false},
      {"empty computer name",
       R"({"id":"/vm/0","instanceId":"0","properties":{"provisioningState":"Succeeded","osProfile":{"computerName":""}}})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VMTable table;
    extractVMInfo(Parse<VMPage>(R"({"value":[)" + c.vm + "]}"), table);
    ASSERT_EQ(table.size(), c.kept ? 1U : 0U);
    // A rejected VM has no entry, and table.at would throw.
    if (!c.kept) continue;
    const vmInfo& vm = table.at("/vm/0");
    EXPECT_EQ(vm.InstanceID, "0");
    EXPECT_EQ(vm.Name, "web000000");
    // Extraction does not know the power state; the VM counts as not running until markStoppedVMs
    // has asked.
    EXPECT_EQ(vm.IsOn, 0);
  }

  // The smallest legal listing: a VM with nothing but its location.
  VMTable table;
  extractVMInfo(ExampleAnswer<VMPage>(std::string(kVMList)), table);
  EXPECT_TRUE(table.empty());
}

// The second page writes the ID as "/VM/0". It has to hit the entry of "/vm/0", so two entries
// remain instead of three, and both the name and the instance ID are the later ones.
TEST(ExtractVMInfoTest, ALaterVMWithTheSameIDReplacesTheEarlier) {
  VMTable table;
  extractVMInfo(Parse<VMPage>(R"({"value":[
      {"id":"/vm/0","instanceId":"0","properties":{"provisioningState":"Succeeded","osProfile":{"computerName":"old"}}},
      {"id":"/vm/1","instanceId":"1","properties":{"provisioningState":"Succeeded","osProfile":{"computerName":"one"}}}]})"),
                table);
  extractVMInfo(Parse<VMPage>(R"({"value":[
      {"id":"/VM/0","instanceId":"5","properties":{"provisioningState":"Succeeded","osProfile":{"computerName":"new"}}}]})"),
                table);
  ASSERT_EQ(table.size(), 2U);
  EXPECT_EQ(table.at("/vm/0").Name, "new");
  EXPECT_EQ(table.at("/vm/0").InstanceID, "5");
}

// An interface counts if it has an ID, is primary and names a VM. Being primary is asked of the
// interface and not of its IP configurations: in the row where the first address wins, fd00::4 is
// taken from a configuration marked as not primary.
TEST(ExtractNICInfoTest, ThePrimaryInterfaceAndItsFirstPrivateAddress) {
  struct Case {
    std::string name;
    // The whole array, unlike the single member in the VM test, because some rows need two
    // interfaces for one VM.
    std::string nics;  // the listing's value
    std::map<std::string, std::string> want;
  };
  const std::vector<Case> cases = {
      {"attached and primary",
       R"([{"id":"/nic/a","properties":{"primary":true,"virtualMachine":{"id":"/vm/0"},
           "ipConfigurations":[{"properties":{"privateIPAddress":"10.0.0.4"}}]}}])",
       {{"/vm/0", "10.0.0.4"}}},
      {"null interface", "[null]", {}},
      {"no id",
       R"([{"properties":{"primary":true,"virtualMachine":{"id":"/vm/0"},
           "ipConfigurations":[{"properties":{"privateIPAddress":"10.0.0.4"}}]}}])",
       {}},
      {"not attached to a VM",
       R"([{"id":"/nic/a","properties":{"primary":true,
           "ipConfigurations":[{"properties":{"privateIPAddress":"10.0.0.4"}}]}}])",
       {}},
      {"VM without id",
       R"([{"id":"/nic/a","properties":{"primary":true,"virtualMachine":{},
           "ipConfigurations":[{"properties":{"privateIPAddress":"10.0.0.4"}}]}}])",
       {}},
      {"primary missing",
       R"([{"id":"/nic/a","properties":{"virtualMachine":{"id":"/vm/0"},
           "ipConfigurations":[{"properties":{"privateIPAddress":"10.0.0.4"}}]}}])",
       {}},
      {"a VM's second interface gives nothing",
       R"([{"id":"/nic/b","properties":{"primary":false,"virtualMachine":{"id":"/vm/0"},
            "ipConfigurations":[{"properties":{"privateIPAddress":"10.1.0.4"}}]}},
           {"id":"/nic/a","properties":{"primary":true,"virtualMachine":{"id":"/vm/0"},
            "ipConfigurations":[{"properties":{"privateIPAddress":"10.0.0.4"}}]}}])",
       {{"/vm/0", "10.0.0.4"}}},
      {"the first configuration with an address wins, primary or not",
       R"([{"id":"/nic/a","properties":{"primary":true,"virtualMachine":{"id":"/vm/0"},
            "ipConfigurations":[null,{},{"properties":{"privateIPAddress":""}},
              {"properties":{"primary":false,"privateIPAddress":"fd00::4","privateIPAddressVersion":"IPv6"}},
              {"properties":{"primary":true,"privateIPAddress":"10.0.0.4"}}]}}])",
       {{"/vm/0", "fd00::4"}}},
      {"no configuration with an address",
       R"([{"id":"/nic/a","properties":{"primary":true,"virtualMachine":{"id":"/vm/0"},
            "ipConfigurations":[{"properties":{"publicIPAddress":{"id":"/ip"}}}]}}])",
       {}},
      {"a later interface of the same VM replaces",
       R"([{"id":"/nic/a","properties":{"primary":true,"virtualMachine":{"id":"/vm/0"},
            "ipConfigurations":[{"properties":{"privateIPAddress":"10.0.0.4"}}]}},
           {"id":"/nic/c","properties":{"primary":true,"virtualMachine":{"id":"/vm/0"},
            "ipConfigurations":[{"properties":{"privateIPAddress":"10.0.0.9"}}]}}])",
       {{"/vm/0", "10.0.0.9"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NICTable table;
    extractNICInfo(Parse<NICPage>(R"({"value":)" + c.nics + "}"), table);
    // Copied to an ordered map with plain string keys, so the comparison also checks the exact
    // spelling of the ID, which the folding table would let pass.
    const std::map<std::string, std::string> got(table.begin(), table.end());
    EXPECT_EQ(got, c.want);
  }

  // The published listing: the first interface is a VM's primary one, the
  // second is attached to nothing.
  NICTable table;
  extractNICInfo(ExampleAnswer<NICPage>(std::string(kNICList)), table);
  const std::map<std::string, std::string> got(table.begin(), table.end());
  const std::map<std::string, std::string> want = {
      {"/subscriptions/subid/resourceGroups/rg1/providers/Microsoft.Compute/virtualMachines/vm1",
       "172.20.2.4"}};
  EXPECT_EQ(got, want);
}

// Covers the loops that read the pages: success needs every page, and one failed page gives an
// error instead of a partial table.
TEST(FetchTablesTest, AllPagesOrTheFirstError) {
  // A page with one VM that passes all the conditions of extraction, so each different ID adds
  // exactly one entry.
  const auto vmPage = [](const std::string& id) {
    return Parse<VMPage>(
        R"({"value":[{"id":")" + id +
        R"(","instanceId":"1","properties":{"provisioningState":"Succeeded","osProfile":{"computerName":"n"}}}]})");
  };
  // The page in the middle is empty. Reading has to go on until the pager has no more pages, not
  // stop at the first page without VMs, so "/vm/2" is still found.
  fakes::ListPager<VMPage> pages({vmPage("/vm/1"), Parse<VMPage>(R"({"value":[]})"), vmPage("/vm/2")});
  const Result<VMTable> vms = fetchAllVMs(pages);
  ASSERT_TRUE(vms);
  EXPECT_EQ(vms->size(), 2U);

  // The VM read from the first page is given up with the error, and the good third page does not
  // rescue the result.
  fakes::ListPager<VMPage> failing({vmPage("/vm/1"), platform::Fail("page two failed"), vmPage("/vm/2")});
  const Result<VMTable> none = fetchAllVMs(failing);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "page two failed");

  // The interfaces have a loop of their own, so its error path is tested separately, here with no
  // page read before the failure.
  fakes::ListPager<NICPage> nicFailing({platform::Fail("first page failed")});
  const Result<NICTable> nics = fetchAllNICs(nicFailing);
  ASSERT_FALSE(nics);
  EXPECT_EQ(nics.error().Message(), "first page failed");
}

// The code is compared byte for byte: "PowerState/Running" and a trailing space both give 0. This
// is stricter than the comparison of resource IDs, which ignores case. An empty or null list of
// statuses also means not running, not an error.
TEST(PowerStatusTest, RunningOnlyByTheExactCode) {
  struct Case {
    std::string statuses;  // the instance view's statuses
    int want;
  };
  const std::vector<Case> cases = {
      {R"([{"code":"ProvisioningState/succeeded"},{"code":"PowerState/running"}])", 1},
      {R"([{"code":"PowerState/running"}])", 1},
      {R"([null,{"code":null},{"code":"PowerState/running"}])", 1},
      {R"([{"code":"PowerState/deallocated"}])", 0},
      {R"([{"code":"PowerState/stopped"}])", 0},
      {R"([{"code":"PowerState/starting"}])", 0},
      {R"([{"code":"PowerState/Running"}])", 0},
      {R"([{"code":"PowerState/running "}])", 0},
      {R"([{"displayStatus":"VM running"}])", 0},
      {"[]", 0},
      {"null", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statuses);
    auto azure = std::make_shared<fakes::FakeAzure>();
    // Stored under "web" and "3", so the answer is found only if the names arrive in the right
    // places. fetchVMPowerStatus takes the instance ID before the scale set name and
    // GetInstanceView takes them the other way round; all are string views, so the compiler would
    // not notice a swap.
    azure->scaleSets["web"].views["3"] = Parse<InstanceView>(R"({"statuses":)" + c.statuses + "}");
    fakes::FakeVMs client(azure);
    const Result<int> on = fetchVMPowerStatus(client, "rg", "3", "web");
    ASSERT_TRUE(on);
    EXPECT_EQ(*on, c.want);
  }

  // The published instance view: the agent's and the disks' statuses do not
  // count, the VM's own say running.
  auto azure = std::make_shared<fakes::FakeAzure>();
  azure->scaleSets["web"].views["0"] = ExampleAnswer<InstanceView>(std::string(kInstanceView));
  fakes::FakeVMs client(azure);
  // The fallback of -1 keeps a failed request apart from the valid answers 0 and 1.
  EXPECT_EQ(fetchVMPowerStatus(client, "rg", "0", "web").value_or(-1), 1);
}

// The first call has a view for every VM and succeeds; the second meets one VM without a view and
// has to fail.
TEST(MarkStoppedVMsTest, AsksEveryVMAndStopsAtTheFirstError) {
  auto azure = std::make_shared<fakes::FakeAzure>();
  fakes::FakeScaleSet& set = azure->scaleSets["web"];
  set.views["0"] = Parse<InstanceView>(R"({"statuses":[{"code":"PowerState/running"}]})");
  set.views["1"] = Parse<InstanceView>(R"({"statuses":[{"code":"PowerState/deallocated"}]})");
  fakes::FakeVMs client(azure);

  // Both VMs start with the opposite of what their views say, 0 for the running one and 1 for the
  // deallocated one, so the test shows that the mark is set in both directions.
  VMTable vms{{"/vm/0", {"0", "a", 0}}, {"/vm/1", {"1", "b", 1}}};
  ASSERT_FALSE(markStoppedVMs(client, "rg", vms, "web").Failed());
  EXPECT_EQ(vms.at("/vm/0").IsOn, 1);
  EXPECT_EQ(vms.at("/vm/1").IsOn, 0);
  // One request for each VM, with none left out and none repeated.
  EXPECT_EQ(azure->asked.size(), 2U);

  // A VM gone between the listing and its instance view fails the whole.
  vms.emplace("/vm/2", vmInfo{"2", "c", 0});
  // The table has no fixed order, so the missing VM may be asked for first or last. Only the error
  // is checked, not the marks of the other VMs or the number of requests.
  const Error err = markStoppedVMs(client, "rg", vms, "web");
  ASSERT_TRUE(err.Failed());
  EXPECT_THAT(err.Message(), ::testing::HasSubstr("RESPONSE 404"));
}

// Sorted, because matching returns the nodes in the order of the NIC table, which is a hash table.
std::vector<std::pair<std::string, std::string>> NameAndAddress(const common::Nodes& nodes) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(nodes.size());
  for (const common::Node& n : nodes) out.emplace_back(n.Name, n.IP.String());
  std::sort(out.begin(), out.end());
  return out;
}

// Five VMs and five addresses give two nodes. Each of the others fails for a reason of its own: VM
// 1 does not run, VM 3 has no address, the address of VM 4 does not parse, and the address of VM 9
// belongs to no listed VM.
TEST(MatchTest, RunningVMsWithAnAddress) {
  const VMTable vms{
      {"/vm/0", {"0", "web-0", 1}}, {"/vm/1", {"1", "web-1", 0}},  // not running
      {"/vm/2", {"2", "web-2", 1}}, {"/vm/3", {"3", "web-3", 1}},  // no interface
      {"/vm/4", {"4", "web-4", 1}},
  };
  const NICTable nics{
      {"/vm/0", "10.0.0.4"}, {"/vm/1", "10.0.0.5"},
      {"/vm/2", "fd00::6"},  {"/vm/4", "10.0.0.999"},  // does not parse
      {"/vm/9", "10.0.0.7"},                           // no such VM
  };
  const common::Nodes nodes = matchVMsAndNics(nics, vms, "https", 8443);
  EXPECT_EQ(NameAndAddress(nodes),
            (std::vector<std::pair<std::string, std::string>>{{"web-0", "10.0.0.4"}, {"web-2", "fd00::6"}}));
  for (const common::Node& n : nodes) {
    EXPECT_EQ(n.Proto, "https");
    EXPECT_EQ(n.Port, 8443U);
    EXPECT_EQ(n.IP.size(), 16U);  // IPv4 in the 16-byte form
  }
  // An empty table on either side gives no nodes: without addresses there is nothing to walk, and
  // without VMs no address finds its owner.
  EXPECT_TRUE(matchVMsAndNics({}, vms, "http", 80).empty());
  EXPECT_TRUE(matchVMsAndNics(nics, {}, "http", 80).empty());
}

// Compute writes a VM's resource group in upper case where the network
// interfaces name the same VM in the case it was created with; the VM must
// still be found.
TEST(MatchTest, ResourceIDsDifferingInCaseMatch) {
  // The interface table gets its key from the example, with the resource group as "rg1"; the VM
  // below is listed under "RG1".
  NICTable nics;
  extractNICInfo(ExampleAnswer<NICPage>(std::string(kNICList)), nics);
  VMTable vms;
  extractVMInfo(Parse<VMPage>(R"({"value":[{
      "id":"/subscriptions/subid/resourceGroups/RG1/providers/Microsoft.Compute/virtualMachines/vm1",
      "instanceId":"1","properties":{"provisioningState":"Succeeded","osProfile":{"computerName":"vm1"}}}]})"),
                vms);
  ASSERT_EQ(vms.size(), 1U);
  // Set by hand because no instance view is asked for here. With the 0 that extraction leaves,
  // matching would drop the VM and the test would say nothing about case.
  vms.begin()->second.IsOn = 1;
  EXPECT_EQ(NameAndAddress(matchVMsAndNics(nics, vms, "http", 80)),
            (std::vector<std::pair<std::string, std::string>>{{"vm1", "172.20.2.4"}}));

  // Only case is folded: IDs that differ otherwise stay apart.
  const ResourceIDEqual equal;
  EXPECT_TRUE(equal(kVM0,
                    "/SUBSCRIPTIONS/SUB/resourcegroups/RG/providers/microsoft.compute/"
                    "virtualMachineScaleSets/WEB/virtualMachines/0"));
  // One character longer and otherwise the same: the sizes have to be compared, since a walk over
  // the shorter ID alone would find no difference.
  EXPECT_FALSE(equal(kVM0, kVM0 + "0"));
  EXPECT_FALSE(equal("/vm/0", "/vm/1"));
  // The two IDs end in the UTF-8 bytes of a small and a capital e with acute accent. Their last
  // bytes differ and lie outside A to Z, so they are compared as they are.
  EXPECT_FALSE(equal("/vm/\xC3\xA9", "/vm/\xC3\x89"));  // no folding outside ASCII
  const ResourceIDHash hash;
  // Equality alone would not make a lookup work. The table goes by the hash first, so two
  // spellings of one ID have to give the same value.
  EXPECT_EQ(hash(kVM0), hash("/SUBSCRIPTIONS/SUB/RESOURCEGROUPS/RG/PROVIDERS/MICROSOFT.COMPUTE/"
                             "VIRTUALMACHINESCALESETS/WEB/VIRTUALMACHINES/0"));
}

}  // namespace
}  // namespace tarnwatch::azure
