#pragma once

#include <memory>
#include <string>

#include "platform/azure/certificate.h"
#include "platform/azure/jwt.h"
#include "platform/azure/token_cache.h"
#include "platform/azure/transport.h"

namespace platform::azure {

// An application that proves itself with a certificate: every token request
// carries a fresh client assertion signed with the certificate's key.
class ClientCertificateCredential : public CachingCredential {
 public:
  // Fails when the tenant ID or the authority host is not acceptable (see
  // CheckTenantId and TokenEndpoint). The tenant "adfs" names an AD FS
  // authority, which wants its assertions signed RS256 with an x5t
  // thumbprint; Entra ID gets PS256 with x5t#S256.
  static Result<std::unique_ptr<ClientCertificateCredential>> Create(
      const Runtime& runtime, std::string_view authority_host, const std::string& tenant_id,
      std::string client_id, ClientCertificate certificate, bool send_chain);

 protected:
  Result<AccessToken> Fetch(std::string_view scope) override;

 private:
  ClientCertificateCredential(const Runtime& runtime, std::string endpoint, std::string client_id,
                              ClientCertificate certificate, AssertionOptions options)
      : CachingCredential(runtime.now),
        runtime_(runtime),
        endpoint_(std::move(endpoint)),
        client_id_(std::move(client_id)),
        certificate_(std::move(certificate)),
        options_(options) {}

  Runtime runtime_;
  std::string endpoint_;
  std::string client_id_;
  ClientCertificate certificate_;
  AssertionOptions options_;
};

}  // namespace platform::azure
