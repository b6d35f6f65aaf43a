/*
 * Gets tokens for an application that holds a certificate. Create checks the tenant and builds the
 * token endpoint before any credential exists; Fetch then signs an assertion and posts it to that
 * endpoint.
 */
#include "platform/azure/client_certificate_credential.h"

#include <strings.h>

#include <array>

#include "platform/azure/token_request.h"

namespace platform::azure {

Result<std::unique_ptr<ClientCertificateCredential>> ClientCertificateCredential::Create(
    const Runtime& runtime, std::string_view authority_host, const std::string& tenant_id,
    std::string client_id, ClientCertificate certificate, bool send_chain) {
  if (Error err = CheckTenantId(tenant_id); err.Failed()) return Fail(err);
  Result<std::string> endpoint = TokenEndpoint(authority_host, tenant_id);
  if (!endpoint) return Fail(endpoint.error());
  AssertionOptions options;
  options.send_chain = send_chain;
  // Case is ignored, so "ADFS" selects RS256 too; any other tenant keeps the default algorithm of
  // AssertionOptions.
  if (strcasecmp(tenant_id.c_str(), "adfs") == 0) options.algorithm = AssertionAlgorithm::kRS256;
  // The constructor is private, which std::make_unique could not call.
  return std::unique_ptr<ClientCertificateCredential>(new ClientCertificateCredential(
      runtime, std::move(*endpoint), std::move(client_id), std::move(certificate), options));
}

Result<AccessToken> ClientCertificateCredential::Fetch(std::string_view scope) {
  constexpr std::string_view kName = "ClientCertificateCredential";
  // Signed on each call with the runtime's current time, and for the same endpoint_ that the
  // request below goes to.
  Result<std::string> assertion =
      ClientAssertion(certificate_, endpoint_, client_id_, runtime_.now(), options_);
  if (!assertion) return Fail(Error::Wrap(assertion.error(), std::string(kName) + ": "));
  const std::array<std::pair<std::string, std::string>, 5> form = {{
      {"client_id", client_id_},
      {"client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"},
      {"client_assertion", std::move(*assertion)},
      {"grant_type", "client_credentials"},
      {"scope", std::string(scope)},
  }};
  return RequestToken(runtime_, kName, endpoint_, form);
}

}  // namespace platform::azure
