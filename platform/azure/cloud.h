#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform::azure {

// The endpoints of one Azure cloud.
struct Cloud {
  std::string name;              // "AzurePublic"
  std::string resource_manager;  // "https://management.azure.com"
  std::string audience;          // the Resource Manager tokens' audience
  std::string authority_host;    // "https://login.microsoftonline.com/"

  // The scope of Resource Manager tokens: the audience followed by
  // "/.default" ("https://management.core.windows.net//.default").
  std::string ResourceManagerScope() const { return audience + "/.default"; }
};

// The public cloud, and the sovereign clouds by the names that
// AZURE_ENVIRONMENT takes (case and surrounding blanks ignored): empty,
// AzurePublic, AzurePublicCloud or AzureCloud for the public cloud;
// AzureChina or AzureChinaCloud; AzureGovernment, AzureUSGovernment or
// AzureUSGovernmentCloud. Any other name fails:
//   invalid value "x" for environment variable AZURE_ENVIRONMENT. Valid values are AzureChina,
//   AzureGovernment, and AzurePublic
Result<Cloud> CloudByName(std::string_view name);

}  // namespace platform::azure
