/*
 * Creates the pager that lists the network interfaces of a virtual machine scale set, from a path
 * template filled with the client's subscription and the caller's names.
 */
#include "platform/azure/network.h"

#include "platform/azure/arm_path.h"

namespace platform::azure::network {

namespace {

// "microsoft.Compute" in lower case as the Network API writes it; Resource
// Manager paths are case-insensitive.
constexpr std::string_view kScaleSetInterfacesPath =
    "/subscriptions/{subscriptionId}/resourceGroups/{resourceGroupName}/providers/microsoft.Compute/"
    "virtualMachineScaleSets/{virtualMachineScaleSetName}/networkInterfaces";

}  // namespace

// Has no Result to return, so a path that cannot be expanded is not reported here: the pager is
// still created, with an empty path and the error, and callers must expect the failure when they
// fetch.
std::unique_ptr<Pager<InterfaceListResult>>
InterfacesClient::NewListVirtualMachineScaleSetNetworkInterfacesPager(std::string_view resource_group,
                                                                      std::string_view scale_set) {
  Result<std::string> path = ExpandPath(kScaleSetInterfacesPath, {{"subscriptionId", subscription_id_},
                                                                  {"resourceGroupName", resource_group},
                                                                  {"virtualMachineScaleSetName", scale_set}});
  // Path and error go together: either a full path with an empty Error, or an empty path with the
  // reason.
  return std::make_unique<ArmPager<InterfaceListResult>>(
      arm_, path ? *path : std::string(), std::string(kNetworkAPIVersion),
      "virtual machine scale set network interfaces", path ? Error() : path.error());
}

}  // namespace platform::azure::network
