#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/azure/arm_client.h"
#include "platform/azure/arm_pager.h"
#include "platform/json/fields.h"

namespace platform::azure::network {

// The members of the Network answers that are read; absent members stay
// empty (false for flags), as do members that are null.

struct SubResource {
  std::string id;

  static constexpr auto kJsonFields = json::Fields(json::Field("id", &SubResource::id));
};

struct InterfaceIPConfigurationProperties {
  std::string privateIPAddress;

  static constexpr auto kJsonFields =
      json::Fields(json::Field("privateIPAddress", &InterfaceIPConfigurationProperties::privateIPAddress));
};

struct InterfaceIPConfiguration {
  InterfaceIPConfigurationProperties properties;

  static constexpr auto kJsonFields =
      json::Fields(json::Field("properties", &InterfaceIPConfiguration::properties));
};

struct InterfaceProperties {
  bool primary = false;
  SubResource virtualMachine;
  std::vector<InterfaceIPConfiguration> ipConfigurations;

  static constexpr auto kJsonFields =
      json::Fields(json::Field("primary", &InterfaceProperties::primary),
                   json::Field("virtualMachine", &InterfaceProperties::virtualMachine),
                   json::Field("ipConfigurations", &InterfaceProperties::ipConfigurations));
};

struct Interface {
  std::string id;
  InterfaceProperties properties;

  static constexpr auto kJsonFields =
      json::Fields(json::Field("id", &Interface::id), json::Field("properties", &Interface::properties));
};

struct InterfaceListResult {
  std::vector<Interface> value;
  std::string nextLink;

  static constexpr auto kJsonFields = json::Fields(json::Field("value", &InterfaceListResult::value),
                                                   json::Field("nextLink", &InterfaceListResult::nextLink));
};

// The API version of the scale set listing.
inline constexpr std::string_view kNetworkAPIVersion = "2018-10-01";

// The network interfaces of one subscription.
class InterfacesClient {
 public:
  InterfacesClient(std::string subscription_id, std::shared_ptr<ArmClient> arm)
      : subscription_id_(std::move(subscription_id)), arm_(std::move(arm)) {}

  // Network Interfaces: List Virtual Machine Scale Set Network Interfaces.
  // Empty names fail the first fetch as in the Compute client.
  std::unique_ptr<Pager<InterfaceListResult>> NewListVirtualMachineScaleSetNetworkInterfacesPager(
      std::string_view resource_group, std::string_view scale_set);

 private:
  std::string subscription_id_;
  std::shared_ptr<ArmClient> arm_;
};

}  // namespace platform::azure::network
