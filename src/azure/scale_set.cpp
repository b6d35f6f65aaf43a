/*
 * Turns the VM and interface listings of a scale set into nodes. Pages are read into two tables
 * keyed by VM resource ID, the VMs are then marked with their power state, and matching joins the
 * tables on the ID. Marking has to come before matching: extraction stores every VM with IsOn 0,
 * and matching keeps only those with 1.
 */
#include "src/azure/scale_set.h"

#include <functional>
#include <optional>

#include "platform/net/ip.h"

namespace tarnwatch::azure {

using platform::Error;
using platform::Result;

namespace {

// Leaves bytes outside A to Z alone and does not depend on the locale.
char FoldASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The exact code of a running VM's power state.
constexpr std::string_view kRunning = "PowerState/running";

}  // namespace

// Has to fold exactly as ResourceIDEqual does: keys that compare equal must hash equal, or a
// lookup searches the wrong bucket.
size_t ResourceIDHash::operator()(std::string_view id) const {
  std::string folded(id);
  for (char& c : folded) c = FoldASCII(c);
  return std::hash<std::string>{}(folded);
}

bool ResourceIDEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldASCII(a[i]) != FoldASCII(b[i])) return false;
  }
  return true;
}

void extractVMInfo(const VMPage& page, VMTable& table) {
  for (const auto& vm : page.value) {
    if (vm.id.empty() || vm.instanceId.empty()) continue;
    if (vm.properties.provisioningState != "Succeeded") continue;
    if (vm.properties.osProfile.computerName.empty()) continue;
    // On a repeated ID the value is replaced, but the key keeps its first spelling.
    table.insert_or_assign(vm.id, vmInfo{vm.instanceId, vm.properties.osProfile.computerName, 0});
  }
}

void extractNICInfo(const NICPage& page, NICTable& table) {
  for (const auto& nic : page.value) {
    // Only the primary interface of a VM gives its address.
    if (nic.id.empty() || nic.properties.virtualMachine.id.empty() || !nic.properties.primary) continue;
    for (const auto& config : nic.properties.ipConfigurations) {
      const std::string& address = config.properties.privateIPAddress;
      if (address.empty()) continue;
      table.insert_or_assign(nic.properties.virtualMachine.id, address);
      // Without this the last address would win instead of the first.
      break;
    }
  }
}

Result<VMTable> fetchAllVMs(VMPager& pager) {
  VMTable table;
  while (pager.More()) {
    Result<VMPage> page = pager.NextPage();
    if (!page) return platform::Fail(page.error());
    extractVMInfo(*page, table);
  }
  return table;
}

Result<NICTable> fetchAllNICs(NICPager& pager) {
  NICTable table;
  while (pager.More()) {
    Result<NICPage> page = pager.NextPage();
    if (!page) return platform::Fail(page.error());
    extractNICInfo(*page, table);
  }
  return table;
}

Result<int> fetchVMPowerStatus(vmConnecter& client, std::string_view resourceGroup,
                               std::string_view instanceID, std::string_view vmScaleSetName) {
  Result<InstanceView> view = client.GetInstanceView(resourceGroup, vmScaleSetName, instanceID);
  if (!view) return platform::Fail(view.error());
  // The list can hold other kinds of status, such as "ProvisioningState/succeeded", so all are
  // searched before the answer is 0.
  for (const auto& status : view->statuses) {
    if (status.code == kRunning) return 1;
  }
  return 0;
}

Error markStoppedVMs(vmConnecter& client, std::string_view resourceGroup, VMTable& vms,
                     std::string_view vmScaleSetName) {
  for (auto& [id, vm] : vms) {
    Result<int> on = fetchVMPowerStatus(client, resourceGroup, vm.InstanceID, vmScaleSetName);
    if (!on) return on.error();
    vm.IsOn = *on;
  }
  return {};
}

common::Nodes matchVMsAndNics(const NICTable& nics, const VMTable& vms, const std::string& proto,
                              uint64_t port) {
  common::Nodes nodes;
  nodes.reserve(nics.size());
  for (const auto& [vmID, address] : nics) {
    const std::optional<platform::net::IP> ip = platform::net::IP::Parse(address);
    const auto vm = vms.find(vmID);
    // The end check has to stand before the use of vm->second.
    if (!ip || vm == vms.end() || vm->second.IsOn != 1) continue;
    // To16 gives IPv4 and IPv6 addresses the same 16-byte form.
    nodes.push_back(common::Node{vm->second.Name, proto, port, ip->To16()});
  }
  return nodes;
}

}  // namespace tarnwatch::azure
