/*
 * Reads the VMs of scale sets from Azure Resource Manager. Both methods fill a path template and
 * send it through the shared ArmClient: the listing hands the path to a pager that fetches later,
 * while the instance view is fetched and decoded at once.
 */
#include "platform/azure/compute.h"

#include "platform/azure/arm_path.h"
#include "platform/json/decode.h"

namespace platform::azure::compute {

namespace {

constexpr std::string_view kVMsPath =
    "/subscriptions/{subscriptionId}/resourceGroups/{resourceGroupName}/providers/Microsoft.Compute/"
    "virtualMachineScaleSets/{virtualMachineScaleSetName}/virtualMachines";

// The placeholder here is {vmScaleSetName}, unlike the listing's {virtualMachineScaleSetName}; the
// names passed to ExpandPath have to follow each template.
constexpr std::string_view kInstanceViewPath =
    "/subscriptions/{subscriptionId}/resourceGroups/{resourceGroupName}/providers/Microsoft.Compute/"
    "virtualMachineScaleSets/{vmScaleSetName}/virtualMachines/{instanceId}/instanceView";

}  // namespace

std::unique_ptr<Pager<VirtualMachineScaleSetVMListResult>> VirtualMachineScaleSetVMsClient::NewListPager(
    std::string_view resource_group, std::string_view scale_set) {
  Result<std::string> path = ExpandPath(kVMsPath, {{"subscriptionId", subscription_id_},
                                                   {"resourceGroupName", resource_group},
                                                   {"virtualMachineScaleSetName", scale_set}});
  // The return type has no room for an error, so a path that could not be expanded travels into
  // the pager as an empty path plus its error. The path is dereferenced only when the expansion
  // succeeded.
  return std::make_unique<ArmPager<VirtualMachineScaleSetVMListResult>>(
      arm_, path ? *path : std::string(), std::string(kComputeAPIVersion), "virtual machine scale set VMs",
      path ? Error() : path.error());
}

Result<VirtualMachineScaleSetVMInstanceView> VirtualMachineScaleSetVMsClient::GetInstanceView(
    std::string_view resource_group, std::string_view scale_set, std::string_view instance_id) {
  Result<std::string> path = ExpandPath(kInstanceViewPath, {{"subscriptionId", subscription_id_},
                                                            {"resourceGroupName", resource_group},
                                                            {"vmScaleSetName", scale_set},
                                                            {"instanceId", instance_id}});
  if (!path) return Fail(path.error());
  Result<std::string> body = arm_->Get(*path, kComputeAPIVersion);
  if (!body) return Fail(body.error());
  VirtualMachineScaleSetVMInstanceView view;
  // The decoder is given the body itself to work on, so the body must be a string of our own and
  // is not used afterwards.
  if (const Error err = json::DecodeInPlace(*body, view); err.Failed()) {
    return Fail(Error::Wrap(err, "decoding the instance view of a virtual machine scale set VM: "));
  }
  return view;
}

}  // namespace platform::azure::compute
