/*
 * Gets tokens for an application that holds a client secret. Create validates the tenant and the
 * authority and stores the resulting endpoint; Fetch sends the stored ID and secret there as a
 * client-credentials form.
 */
#include "platform/azure/client_secret_credential.h"

#include <array>

#include "platform/azure/token_request.h"

namespace platform::azure {

Result<std::unique_ptr<ClientSecretCredential>> ClientSecretCredential::Create(
    const Runtime& runtime, std::string_view authority_host, const std::string& tenant_id,
    std::string client_id, std::string secret) {
  // Checked before TokenEndpoint, so when both the tenant and the authority are bad, the tenant's
  // error is the one reported.
  if (Error err = CheckTenantId(tenant_id); err.Failed()) return Fail(err);
  Result<std::string> endpoint = TokenEndpoint(authority_host, tenant_id);
  if (!endpoint) return Fail(endpoint.error());
  return std::unique_ptr<ClientSecretCredential>(
      new ClientSecretCredential(runtime, std::move(*endpoint), std::move(client_id), std::move(secret)));
}

Result<AccessToken> ClientSecretCredential::Fetch(std::string_view scope) {
  const std::array<std::pair<std::string, std::string>, 4> form = {{
      {"client_id", client_id_},
      {"client_secret", secret_},
      {"grant_type", "client_credentials"},
      {"scope", std::string(scope)},
  }};
  return RequestToken(runtime_, "ClientSecretCredential", endpoint_, form);
}

}  // namespace platform::azure
