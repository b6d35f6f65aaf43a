/*
 * Maps a cloud name to its fixed set of endpoints. The name is trimmed and lowercased first, so
 * the comparisons below must use lowercase literals.
 */
#include "platform/azure/cloud.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace platform::azure {

namespace {

// Only the ends are trimmed: " AzureChina " becomes "azurechina", but "azure china" keeps its
// blank and matches nothing. The casts matter because std::isspace is undefined for negative char
// values.
std::string Normalized(std::string_view name) {
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())) != 0) name.remove_prefix(1);
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())) != 0) name.remove_suffix(1);
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

Result<Cloud> CloudByName(std::string_view name) {
  const std::string n = Normalized(name);
  if (n.empty() || n == "azurepublic" || n == "azurepubliccloud" || n == "azurecloud") {
    // This audience ends in a slash and the other two do not, so only the public cloud's scope has
    // "//.default".
    return Cloud{"AzurePublic", "https://management.azure.com", "https://management.core.windows.net/",
                 "https://login.microsoftonline.com/"};
  }
  if (n == "azurechina" || n == "azurechinacloud") {
    return Cloud{"AzureChina", "https://management.chinacloudapi.cn",
                 "https://management.core.chinacloudapi.cn", "https://login.chinacloudapi.cn/"};
  }
  if (n == "azuregovernment" || n == "azureusgovernment" || n == "azureusgovernmentcloud") {
    return Cloud{"AzureGovernment", "https://management.usgovcloudapi.net",
                 "https://management.core.usgovcloudapi.net", "https://login.microsoftonline.us/"};
  }
  // Quotes the name as it was given, with its blanks and capitals, not the normalized form.
  return Fail(
      "invalid value \"" + std::string(name) +
      "\" for environment variable AZURE_ENVIRONMENT. Valid values are AzureChina, AzureGovernment, and "
      "AzurePublic");
}

}  // namespace platform::azure
