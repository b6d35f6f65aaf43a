#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/azure/arm_client.h"
#include "platform/azure/arm_pager.h"
#include "platform/base/error.h"
#include "platform/json/fields.h"

namespace platform::azure::compute {

// The members of the Compute answers that are read; absent members stay
// empty (false for flags), as do members that are null.

struct OSProfile {
  std::string computerName;

  static constexpr auto kJsonFields = json::Fields(json::Field("computerName", &OSProfile::computerName));
};

struct VirtualMachineScaleSetVMProperties {
  std::string provisioningState;
  OSProfile osProfile;

  static constexpr auto kJsonFields =
      json::Fields(json::Field("provisioningState", &VirtualMachineScaleSetVMProperties::provisioningState),
                   json::Field("osProfile", &VirtualMachineScaleSetVMProperties::osProfile));
};

struct VirtualMachineScaleSetVM {
  std::string id;
  std::string instanceId;
  VirtualMachineScaleSetVMProperties properties;

  static constexpr auto kJsonFields =
      json::Fields(json::Field("id", &VirtualMachineScaleSetVM::id),
                   json::Field("instanceId", &VirtualMachineScaleSetVM::instanceId),
                   json::Field("properties", &VirtualMachineScaleSetVM::properties));
};

struct VirtualMachineScaleSetVMListResult {
  std::vector<VirtualMachineScaleSetVM> value;
  std::string nextLink;

  static constexpr auto kJsonFields =
      json::Fields(json::Field("value", &VirtualMachineScaleSetVMListResult::value),
                   json::Field("nextLink", &VirtualMachineScaleSetVMListResult::nextLink));
};

struct InstanceViewStatus {
  std::string code;

  static constexpr auto kJsonFields = json::Fields(json::Field("code", &InstanceViewStatus::code));
};

struct VirtualMachineScaleSetVMInstanceView {
  std::vector<InstanceViewStatus> statuses;

  static constexpr auto kJsonFields =
      json::Fields(json::Field("statuses", &VirtualMachineScaleSetVMInstanceView::statuses));
};

// The API version of the requests below.
inline constexpr std::string_view kComputeAPIVersion = "2022-11-01";

// The VMs of scale sets of one subscription.
class VirtualMachineScaleSetVMsClient {
 public:
  VirtualMachineScaleSetVMsClient(std::string subscription_id, std::shared_ptr<ArmClient> arm)
      : subscription_id_(std::move(subscription_id)), arm_(std::move(arm)) {}

  // Virtual Machine Scale Set VMs: List. An empty subscription, resource
  // group or scale set name fails the first fetch without a request
  // ("parameter resourceGroupName cannot be empty").
  std::unique_ptr<Pager<VirtualMachineScaleSetVMListResult>> NewListPager(std::string_view resource_group,
                                                                          std::string_view scale_set);

  // Virtual Machine Scale Set VMs: Get Instance View.
  Result<VirtualMachineScaleSetVMInstanceView> GetInstanceView(std::string_view resource_group,
                                                               std::string_view scale_set,
                                                               std::string_view instance_id);

 private:
  std::string subscription_id_;
  std::shared_ptr<ArmClient> arm_;
};

}  // namespace platform::azure::compute
