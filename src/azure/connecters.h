#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "platform/azure/arm_pager.h"
#include "platform/azure/compute.h"
#include "platform/azure/network.h"
#include "platform/base/error.h"

namespace tarnwatch::azure {

using VMPage = platform::azure::compute::VirtualMachineScaleSetVMListResult;
using NICPage = platform::azure::network::InterfaceListResult;
using VMPager = platform::azure::Pager<VMPage>;
using NICPager = platform::azure::Pager<NICPage>;
using InstanceView = platform::azure::compute::VirtualMachineScaleSetVMInstanceView;

// The two operations of the scale set VMs client that the source uses. The
// source reaches Azure only through this and nicConnecter, so that anything
// offering the operations can stand in for the clients.
class vmConnecter {
 public:
  virtual ~vmConnecter() = default;
  // The paged listing of the VMs of one scale set; null when none could be
  // started.
  virtual std::unique_ptr<VMPager> NewListPager(std::string_view resourceGroup,
                                                std::string_view vmScaleSetName) = 0;
  virtual platform::Result<InstanceView> GetInstanceView(std::string_view resourceGroup,
                                                         std::string_view vmScaleSetName,
                                                         std::string_view instanceID) = 0;
};

// The one operation of the network interfaces client that the source uses.
class nicConnecter {
 public:
  virtual ~nicConnecter() = default;
  // The paged listing of the network interfaces of one scale set; null when
  // none could be started.
  virtual std::unique_ptr<NICPager> NewListVirtualMachineScaleSetNetworkInterfacesPager(
      std::string_view resourceGroup, std::string_view vmScaleSetName) = 0;
};

// The Compute client behind the interface.
class vmssClient : public vmConnecter {
 public:
  explicit vmssClient(platform::azure::compute::VirtualMachineScaleSetVMsClient client)
      : client_(std::move(client)) {}

  std::unique_ptr<VMPager> NewListPager(std::string_view resourceGroup,
                                        std::string_view vmScaleSetName) override {
    return client_.NewListPager(resourceGroup, vmScaleSetName);
  }
  platform::Result<InstanceView> GetInstanceView(std::string_view resourceGroup,
                                                 std::string_view vmScaleSetName,
                                                 std::string_view instanceID) override {
    return client_.GetInstanceView(resourceGroup, vmScaleSetName, instanceID);
  }

 private:
  platform::azure::compute::VirtualMachineScaleSetVMsClient client_;
};

// The Network client behind the interface.
class interfacesClient : public nicConnecter {
 public:
  explicit interfacesClient(platform::azure::network::InterfacesClient client) : client_(std::move(client)) {}

  std::unique_ptr<NICPager> NewListVirtualMachineScaleSetNetworkInterfacesPager(
      std::string_view resourceGroup, std::string_view vmScaleSetName) override {
    return client_.NewListVirtualMachineScaleSetNetworkInterfacesPager(resourceGroup, vmScaleSetName);
  }

 private:
  platform::azure::network::InterfacesClient client_;
};

}  // namespace tarnwatch::azure
