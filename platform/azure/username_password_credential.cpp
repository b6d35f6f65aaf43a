/*
 * Gets tokens by posting a user's name and password to a tenant's token endpoint. Create checks
 * the tenant and builds the endpoint once. Fetch then fills a new form for the scope it is given,
 * and RequestToken does the exchange and reads the answer.
 */
#include "platform/azure/username_password_credential.h"

#include <array>

#include "platform/azure/token_request.h"

namespace platform::azure {

Result<std::unique_ptr<UsernamePasswordCredential>> UsernamePasswordCredential::Create(
    const Runtime& runtime, std::string_view authority_host, const std::string& tenant_id,
    std::string client_id, std::string username, std::string password) {
  if (Error err = CheckTenantId(tenant_id); err.Failed()) return Fail(err);
  Result<std::string> endpoint = TokenEndpoint(authority_host, tenant_id);
  if (!endpoint) return Fail(endpoint.error());
  // The constructor is private, so std::make_unique cannot reach it.
  return std::unique_ptr<UsernamePasswordCredential>(new UsernamePasswordCredential(
      runtime, std::move(*endpoint), std::move(client_id), std::move(username), std::move(password)));
}

Result<AccessToken> UsernamePasswordCredential::Fetch(std::string_view scope) {
  const std::array<std::pair<std::string, std::string>, 5> form = {{
      {"client_id", client_id_},
      {"grant_type", "password"},
      {"username", username_},
      {"password", password_},
      {"scope", std::string(scope)},
  }};
  return RequestToken(runtime_, "UsernamePasswordCredential", endpoint_, form);
}

}  // namespace platform::azure
