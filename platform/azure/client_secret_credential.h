#pragma once

#include <memory>
#include <string>

#include "platform/azure/token_cache.h"
#include "platform/azure/transport.h"

namespace platform::azure {

// An application that proves itself with a client secret (the
// client-credentials grant).
class ClientSecretCredential : public CachingCredential {
 public:
  // Fails when the tenant ID or the authority host is not acceptable (see
  // CheckTenantId and TokenEndpoint).
  static Result<std::unique_ptr<ClientSecretCredential>> Create(const Runtime& runtime,
                                                                std::string_view authority_host,
                                                                const std::string& tenant_id,
                                                                std::string client_id, std::string secret);

 protected:
  Result<AccessToken> Fetch(std::string_view scope) override;

 private:
  ClientSecretCredential(const Runtime& runtime, std::string endpoint, std::string client_id,
                         std::string secret)
      : CachingCredential(runtime.now),
        runtime_(runtime),
        endpoint_(std::move(endpoint)),
        client_id_(std::move(client_id)),
        secret_(std::move(secret)) {}

  Runtime runtime_;
  std::string endpoint_;
  std::string client_id_;
  std::string secret_;
};

}  // namespace platform::azure
