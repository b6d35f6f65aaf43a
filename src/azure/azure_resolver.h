#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/azure/environment.h"
#include "platform/azure/token_credential.h"
#include "platform/base/error.h"
#include "src/azure/connecters.h"
#include "src/azure/scale_set.h"
#include "src/common/conf.h"
#include "src/common/node.h"

namespace tarnwatch::azure {

// The steps below are called through these values, which hold the real
// operations; tests put their own in place.

// A snapshot of the process's environment, taken by CheckConf.
extern std::function<platform::azure::Environment()> processEnvironment;
// The environment credential (AZURE_TENANT_ID, AZURE_CLIENT_ID and a secret,
// a certificate or a user), built from the snapshot; sends nothing.
extern std::function<platform::Result<std::shared_ptr<platform::azure::TokenCredential>>(
    const platform::azure::Environment&)>
    newEnvironmentCredential;
// The Resource Manager clients for a subscription: the cloud comes from
// AZURE_ENVIRONMENT, the endpoint from AZURE_RESOURCE_MANAGER_ENDPOINT when
// set. Unknown clouds and endpoints that are not https fail.
extern std::function<platform::Result<std::unique_ptr<vmConnecter>>(
    const platform::azure::Environment&, const std::string& subscriptionID,
    std::shared_ptr<platform::azure::TokenCredential>)>
    newVirtualMachineScaleSetVMsClient;
extern std::function<platform::Result<std::unique_ptr<nicConnecter>>(
    const platform::azure::Environment&, const std::string& subscriptionID,
    std::shared_ptr<platform::azure::TokenCredential>)>
    newInterfacesClient;
// Start the listings of one scale set: "vm pager did not instantiate" and
// "net pager did not instantiate" when the client gives no listing.
extern std::function<platform::Result<std::unique_ptr<VMPager>>(vmConnecter&, std::string_view vmScaleSetName,
                                                                std::string_view resourceGroup)>
    newVMInfoPager;
extern std::function<platform::Result<std::unique_ptr<NICPager>>(
    nicConnecter&, std::string_view vmScaleSetName, std::string_view resourceGroup)>
    newScaleSetNetworkInfoPager;
// Read every page of a listing into a table.
extern std::function<platform::Result<VMTable>(VMPager&)> fetchVMScaleSetVMsInfo;
extern std::function<platform::Result<NICTable>(NICPager&)> fetchNICsFromScaleSet;

// The source whose groups are Azure virtual machine scale sets of one
// resource group: each pass lists every scale set's VMs and network
// interfaces and makes a node of each running VM that has a private address
// on its primary interface.
class AzureResolver : public common::Resolver {
 public:
  // Checks that groups, a resource group and a subscription are given
  // (options first, then AZURE_BASE_GROUP_NAME and AZURE_SUBSCRIPTION_ID),
  // builds the credential and the two clients. Nothing is sent: a
  // credential that cannot get a token or a scale set that does not exist
  // shows in the first pass.
  platform::Error CheckConf() override;
  void InitConfParser(common::GenericConf& gconf) override;
  // One pass: the scale sets one after the other, in command-line order.
  // The first failure ends the pass with the groups finished before it.
  common::Groups Resolve() override;

  // Lists through these instead of the clients that CheckConf made.
  void SetClients(std::unique_ptr<vmConnecter> vms, std::unique_ptr<nicConnecter> nics) {
    vmssClient = std::move(vms);
    nicClient = std::move(nics);
  }

 private:
  // The groups of one pass, without the address-family filter.
  platform::Error resolveScaleSets(common::Groups& answer);

  std::string resourceGroup;
  std::string subscriptionID;
  common::GenericConf* gconf = nullptr;
  common::Sleeper sleeper;
  std::unique_ptr<nicConnecter> nicClient;
  std::unique_ptr<vmConnecter> vmssClient;
};

}  // namespace tarnwatch::azure
