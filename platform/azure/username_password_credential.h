#pragma once

#include <memory>
#include <string>

#include "platform/azure/token_cache.h"
#include "platform/azure/transport.h"

namespace platform::azure {

// A user who signs in with a name and a password (the resource owner
// password grant) through a public client application: no client secret is
// sent. Accounts that need multi-factor authentication or sign in through a
// federation service cannot use it; Entra ID refuses them.
class UsernamePasswordCredential : public CachingCredential {
 public:
  // Fails when the tenant ID or the authority host is not acceptable (see
  // CheckTenantId and TokenEndpoint).
  static Result<std::unique_ptr<UsernamePasswordCredential>> Create(
      const Runtime& runtime, std::string_view authority_host, const std::string& tenant_id,
      std::string client_id, std::string username, std::string password);

 protected:
  Result<AccessToken> Fetch(std::string_view scope) override;

 private:
  UsernamePasswordCredential(const Runtime& runtime, std::string endpoint, std::string client_id,
                             std::string username, std::string password)
      : CachingCredential(runtime.now),
        runtime_(runtime),
        endpoint_(std::move(endpoint)),
        client_id_(std::move(client_id)),
        username_(std::move(username)),
        password_(std::move(password)) {}

  Runtime runtime_;
  std::string endpoint_;
  std::string client_id_;
  std::string username_;
  std::string password_;
};

}  // namespace platform::azure
