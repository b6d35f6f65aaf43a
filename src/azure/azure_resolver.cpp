/*
 * Resolves Azure virtual machine scale sets into node groups, one group for each configured search
 * group. InitConfParser registers the flags and keeps a pointer to the configuration, CheckConf
 * fills gaps from the environment and builds the two clients, and Resolve then uses both, so they
 * must be called in that order. For each scale set, resolveScaleSets lists the VMs and the network
 * interfaces through separate pagers and joins the two tables into nodes. Outside operations go
 * through replaceable std::function variables, which the methods call by name, so a replacement
 * takes effect at the next call.
 */
#include "src/azure/azure_resolver.h"

#include "platform/azure/arm_client.h"
#include "platform/azure/cloud.h"
#include "platform/azure/environment_credential.h"
#include "platform/azure/transport.h"
#include "platform/base/task.h"

namespace tarnwatch::azure {

using platform::Error;
using platform::Result;
namespace az = platform::azure;

namespace {

// A Resource Manager connection for the subscription, as both clients make
// it: the endpoint of the environment's cloud and a runtime of its own.
Result<std::shared_ptr<az::ArmClient>> newArmClient(const az::Environment& env,
                                                    std::shared_ptr<az::TokenCredential> credential) {
  Result<az::ArmEndpoint> endpoint = az::ResolveArmEndpoint(env);
  if (!endpoint) return platform::Fail(endpoint.error());
  Result<az::Runtime> runtime = az::Runtime::Default();
  if (!runtime) return platform::Fail(runtime.error());
  return std::make_shared<az::ArmClient>(std::move(*endpoint), std::move(credential), std::move(*runtime));
}

}  // namespace

// CheckConf calls this once per run and hands the same result to the credential and both clients,
// so they all work from one view of the environment.
std::function<az::Environment()> processEnvironment = [] { return az::Environment::FromProcess(); };

// The cloud is settled before the credential is made, because the credential is built for that
// cloud. The result becomes a shared_ptr since both clients hold on to the same credential.
std::function<Result<std::shared_ptr<az::TokenCredential>>(const az::Environment&)> newEnvironmentCredential =
    [](const az::Environment& env) -> Result<std::shared_ptr<az::TokenCredential>> {
  Result<az::Cloud> cloud = az::CloudByName(env.Get("AZURE_ENVIRONMENT"));
  if (!cloud) return platform::Fail(cloud.error());
  Result<az::Runtime> runtime = az::Runtime::Default();
  if (!runtime) return platform::Fail(runtime.error());
  Result<std::unique_ptr<az::TokenCredential>> credential =
      az::NewEnvironmentCredential(env, *runtime, *cloud);
  if (!credential) return platform::Fail(credential.error());
  return std::shared_ptr<az::TokenCredential>(std::move(*credential));
};

// Each call makes its own ArmClient, so the VM client and the interface client share the
// credential but not the connection object.
std::function<Result<std::unique_ptr<vmConnecter>>(const az::Environment&, const std::string&,
                                                   std::shared_ptr<az::TokenCredential>)>
    newVirtualMachineScaleSetVMsClient =
        [](const az::Environment& env, const std::string& subscriptionID,
           std::shared_ptr<az::TokenCredential> credential) -> Result<std::unique_ptr<vmConnecter>> {
  Result<std::shared_ptr<az::ArmClient>> arm = newArmClient(env, std::move(credential));
  if (!arm) return platform::Fail(arm.error());
  return std::make_unique<vmssClient>(az::compute::VirtualMachineScaleSetVMsClient(subscriptionID, *arm));
};

std::function<Result<std::unique_ptr<nicConnecter>>(const az::Environment&, const std::string&,
                                                    std::shared_ptr<az::TokenCredential>)>
    newInterfacesClient =
        [](const az::Environment& env, const std::string& subscriptionID,
           std::shared_ptr<az::TokenCredential> credential) -> Result<std::unique_ptr<nicConnecter>> {
  Result<std::shared_ptr<az::ArmClient>> arm = newArmClient(env, std::move(credential));
  if (!arm) return platform::Fail(arm.error());
  return std::make_unique<interfacesClient>(az::network::InterfacesClient(subscriptionID, *arm));
};

std::function<Result<std::unique_ptr<VMPager>>(vmConnecter&, std::string_view, std::string_view)>
    newVMInfoPager = [](vmConnecter& client, std::string_view vmScaleSetName,
                        std::string_view resourceGroup) -> Result<std::unique_ptr<VMPager>> {
  // The pager takes the resource group first, while this function takes the scale set name first.
  // Both are string views, so a mix-up would still compile.
  std::unique_ptr<VMPager> pager = client.NewListPager(resourceGroup, vmScaleSetName);
  // Turning a null pager into an error here is what lets resolveScaleSets dereference the pager
  // without a check of its own.
  if (pager == nullptr) return platform::Fail("vm pager did not instantiate");
  return pager;
};

std::function<Result<std::unique_ptr<NICPager>>(nicConnecter&, std::string_view, std::string_view)>
    newScaleSetNetworkInfoPager = [](nicConnecter& client, std::string_view vmScaleSetName,
                                     std::string_view resourceGroup) -> Result<std::unique_ptr<NICPager>> {
  std::unique_ptr<NICPager> pager =
      client.NewListVirtualMachineScaleSetNetworkInterfacesPager(resourceGroup, vmScaleSetName);
  if (pager == nullptr) return platform::Fail("net pager did not instantiate");
  return pager;
};

std::function<Result<VMTable>(VMPager&)> fetchVMScaleSetVMsInfo = fetchAllVMs;
std::function<Result<NICTable>(NICPager&)> fetchNICsFromScaleSet = fetchAllNICs;

// The flags are given the addresses of the two members, and gconf points at the caller's conf.
// This object must therefore stay where it is until parsing is done, and conf must outlive the
// resolver's use of it.
void AzureResolver::InitConfParser(common::GenericConf& conf) {
  resourceGroup.clear();
  subscriptionID.clear();
  conf.Flags.StringVar(&resourceGroup, "resourcegroup", "",
                       "Azure resource group where the scale set is located. Defaulting to the "
                       "AZURE_BASE_GROUP_NAME environment variable value when left emtpy.");
  conf.Flags.StringVar(
      &subscriptionID, "subscriptionid", "",
      "Your Azure subscription ID. Defaulting to the AZURE_SUBSCRIPTION_ID environment variable "
      "value when left emtpy.");
  gconf = &conf;
}

Error AzureResolver::CheckConf() {
  if (gconf->SearchGroups.empty()) return Error("no group given");
  const az::Environment env = processEnvironment();
  // The flag wins over the environment: with --resourcegroup rg1 and the variable set to rg2, rg1
  // is used. A flag given as an empty text counts as not given.
  if (resourceGroup.empty()) resourceGroup = env.Get("AZURE_BASE_GROUP_NAME");
  if (resourceGroup.empty()) {
    return Error("no resource group given (neither via --resourcegroup nor $AZURE_BASE_GROUP_NAME)");
  }
  if (subscriptionID.empty()) subscriptionID = env.Get("AZURE_SUBSCRIPTION_ID");
  if (subscriptionID.empty()) {
    return Error("no subscription ID given (neither via --subscriptionid nor $AZURE_SUBSCRIPTION_ID)");
  }
  Result<std::shared_ptr<az::TokenCredential>> credential = newEnvironmentCredential(env);
  if (!credential) return Error::Wrap(credential.error(), "azure unable to get credentials from env ");
  Result<std::unique_ptr<vmConnecter>> vms =
      newVirtualMachineScaleSetVMsClient(env, subscriptionID, *credential);
  if (!vms) return Error::Wrap(vms.error(), "azure unable to instantiate vm scale set client ");
  // Inside the class this name is the member, which hides the client type of the same name used
  // above. If making the interface client fails next, this member has already been replaced.
  vmssClient = std::move(*vms);
  Result<std::unique_ptr<nicConnecter>> nics = newInterfacesClient(env, subscriptionID, *credential);
  if (!nics) return Error::Wrap(nics.error(), "azure unable to instantiate nic client ");
  nicClient = std::move(*nics);
  // The interval is copied here rather than in InitConfParser because it is known only after
  // parsing. A check that fails earlier leaves the sleeper untouched.
  sleeper.Interval = gconf->Interval;
  sleeper.Reset();
  return {};
}

// Stops at the first failure and leaves earlier groups in answer. With groups a, b and c, a
// failure in b returns its error with only a in the list, and c is never queried.
Error AzureResolver::resolveScaleSets(common::Groups& answer) {
  for (const std::string& name : gconf->SearchGroups) {
    Result<std::unique_ptr<VMPager>> vmPager = newVMInfoPager(*vmssClient, name, resourceGroup);
    if (!vmPager) return vmPager.error();
    Result<std::unique_ptr<NICPager>> nicPager = newScaleSetNetworkInfoPager(*nicClient, name, resourceGroup);
    if (!nicPager) return nicPager.error();
    // Both pagers exist before either table is fetched, so a pager that cannot be made ends the
    // run before this scale set's VMs are fetched.
    Result<VMTable> vms = fetchVMScaleSetVMsInfo(**vmPager);
    if (!vms) return vms.error();
    Result<NICTable> nics = fetchNICsFromScaleSet(**nicPager);
    if (!nics) return nics.error();
    // Has to come before matchVMsAndNics, which takes the same VM table.
    if (Error err = markStoppedVMs(*vmssClient, resourceGroup, *vms, name); err.Failed()) return err;
    // The group is appended only once every step for it has succeeded, so no half-resolved group
    // gets into the answer. A scale set without matches still gets its group.
    answer.List.push_back(common::Group{
        name, matchVMsAndNics(*nics, *vms, gconf->Protocol, static_cast<uint64_t>(gconf->Port))});
  }
  return {};
}

common::Groups AzureResolver::Resolve() {
  // Waiting comes first, so a caller that loops on Resolve is also held back after a failed run.
  sleeper.SleepRemainingInterval();
  common::Groups answer;
  const Error err = platform::CallCatching([&] { return resolveScaleSets(answer); });
  if (err.Failed()) {
    // The scale sets handled before the failure stay in the answer.
    answer.Err = err;
    return answer;
  }
  answer.FilterAF(gconf->AddressFamily);
  return answer;
}

}  // namespace tarnwatch::azure
