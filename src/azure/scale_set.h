#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/base/error.h"
#include "src/azure/connecters.h"
#include "src/common/node.h"

namespace tarnwatch::azure {

// One VM of a scale set that is provisioned and has a computer name.
struct vmInfo {
  std::string InstanceID;
  std::string Name;  // the operating system's computer name
  int IsOn = 0;      // 1 when its instance view says it runs
};

// Azure resource IDs are case-insensitive, and the two listings do not agree
// on case: the VM listing may write a VM's resource group in upper case
// where the network interfaces name the same VM in lower case. Compared
// byte for byte, such running VMs would silently find no address, so both
// tables compare VM resource IDs with ASCII case folded (IDs are ASCII path
// text).
struct ResourceIDHash {
  size_t operator()(std::string_view id) const;
};
struct ResourceIDEqual {
  bool operator()(std::string_view a, std::string_view b) const;
};

// VM resource ID to the VM.
using VMTable = std::unordered_map<std::string, vmInfo, ResourceIDHash, ResourceIDEqual>;
// VM resource ID to the private address of its primary network interface.
using NICTable = std::unordered_map<std::string, std::string, ResourceIDHash, ResourceIDEqual>;

// Adds the VMs of one page that are provisioned ("Succeeded") and have an
// ID, an instance ID and a computer name; a later VM with the same ID
// replaces an earlier one.
void extractVMInfo(const VMPage& page, VMTable& table);

// Adds, for each primary network interface of one page that is attached to a
// VM, the first private address among its IP configurations under the VM's
// ID; a later interface of the same VM replaces an earlier one.
void extractNICInfo(const NICPage& page, NICTable& table);

// All pages of a listing, read into a new table; the first failed page
// fails the whole.
platform::Result<VMTable> fetchAllVMs(VMPager& pager);
platform::Result<NICTable> fetchAllNICs(NICPager& pager);

// 1 when the VM's instance view holds the status "PowerState/running",
// else 0; or the request's error.
platform::Result<int> fetchVMPowerStatus(vmConnecter& client, std::string_view resourceGroup,
                                         std::string_view instanceID, std::string_view vmScaleSetName);

// Asks every VM of the table whether it runs and sets its IsOn; the first
// failed request ends the walk with its error.
platform::Error markStoppedVMs(vmConnecter& client, std::string_view resourceGroup, VMTable& vms,
                               std::string_view vmScaleSetName);

// One node for each address of nics whose VM is in vms and running, named
// by the VM's computer name; addresses that do not parse give none. The
// nodes come in the NIC table's order.
common::Nodes matchVMsAndNics(const NICTable& nics, const VMTable& vms, const std::string& proto,
                              uint64_t port);

}  // namespace tarnwatch::azure
