/*
 * Builds a credential from environment variables in two stages. ReadEnvironmentSettings copies the
 * variables into a struct and settles the kind; NewEnvironmentCredential then creates the
 * credential of that kind. The certificate file is read in the first stage and parsed in the
 * second, so an unreadable file and an unusable one give different errors.
 */
#include "platform/azure/environment_credential.h"

#include <strings.h>

#include "platform/azure/certificate.h"
#include "platform/azure/client_certificate_credential.h"
#include "platform/azure/client_secret_credential.h"
#include "platform/azure/username_password_credential.h"
#include "platform/base/file.h"

namespace platform::azure {

namespace {

// Blanks and empty pieces are kept: "a;;" gives "a", "" and "". Only an empty list gives no
// entries, which needs the early return, since the loop would add one empty piece.
std::vector<std::string> SplitTenants(std::string_view list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  for (;;) {
    const size_t semicolon = list.find(';');
    out.emplace_back(list.substr(0, semicolon));
    if (semicolon == std::string_view::npos) break;
    list.remove_prefix(semicolon + 1);
  }
  return out;
}

// "1", or "true" in any case; anything else (" true", "yes") is false.
bool IsTrue(std::string_view value) {
  // The length is tested first because a string_view need not end in a null byte, and because
  // comparing four characters alone would also accept "trueish".
  return value == "1" || (value.size() == 4 && strncasecmp(value.data(), "true", 4) == 0);
}

}  // namespace

Result<EnvironmentSettings> ReadEnvironmentSettings(const Environment& env) {
  EnvironmentSettings out;
  out.tenant_id = env.Get("AZURE_TENANT_ID");
  if (out.tenant_id.empty()) return Fail("missing environment variable AZURE_TENANT_ID");
  out.client_id = env.Get("AZURE_CLIENT_ID");
  if (out.client_id.empty()) return Fail("missing environment variable AZURE_CLIENT_ID");
  out.additionally_allowed_tenants = SplitTenants(env.Get("AZURE_ADDITIONALLY_ALLOWED_TENANTS"));
  out.authority_host = env.Get("AZURE_AUTHORITY_HOST");

  // Returns before the certificate variables are looked at, so a secret wins even when the
  // certificate path names a file that does not exist.
  if (const std::string_view secret = env.Get("AZURE_CLIENT_SECRET"); !secret.empty()) {
    out.kind = CredentialKind::kClientSecret;
    out.client_secret = secret;
    return out;
  }
  // Once a path is set, a failed read is final; it does not fall through to the username.
  if (const std::string_view path = env.Get("AZURE_CLIENT_CERTIFICATE_PATH"); !path.empty()) {
    out.kind = CredentialKind::kClientCertificate;
    out.certificate_path = path;
    Result<std::string> data = ReadFile(out.certificate_path);
    if (!data) {
      return Fail("failed to read certificate file \"" + out.certificate_path +
                  "\": " + data.error().Message());
    }
    out.certificate_data = std::move(*data);
    out.certificate_password = env.Get("AZURE_CLIENT_CERTIFICATE_PASSWORD");
    out.send_certificate_chain = IsTrue(env.Get("AZURE_CLIENT_SEND_CERTIFICATE_CHAIN"));
    return out;
  }
  if (const std::string_view username = env.Get("AZURE_USERNAME"); !username.empty()) {
    out.kind = CredentialKind::kUsernamePassword;
    out.username = username;
    out.password = env.Get("AZURE_PASSWORD");
    if (out.password.empty()) return Fail("no value for AZURE_PASSWORD");
    return out;
  }
  // Also reached when AZURE_PASSWORD is set without AZURE_USERNAME, since a password alone selects
  // no kind.
  return Fail(
      "incomplete environment variable configuration. Only AZURE_TENANT_ID and AZURE_CLIENT_ID are set");
}

Result<std::unique_ptr<TokenCredential>> NewEnvironmentCredential(const Environment& env,
                                                                  const Runtime& runtime,
                                                                  const Cloud& cloud) {
  Result<EnvironmentSettings> settings = ReadEnvironmentSettings(env);
  if (!settings) return Fail(settings.error());
  // An override from the environment wins; otherwise the authority is that of the cloud passed in.
  const std::string authority =
      settings->authority_host.empty() ? cloud.authority_host : settings->authority_host;
  switch (settings->kind) {
    case CredentialKind::kClientSecret: {
      auto credential = ClientSecretCredential::Create(
          runtime, authority, settings->tenant_id, settings->client_id, std::move(settings->client_secret));
      if (!credential) return Fail(credential.error());
      return std::unique_ptr<TokenCredential>(std::move(*credential));
    }
    case CredentialKind::kClientCertificate: {
      // Parsing comes before Create checks the tenant, so with a bad certificate and a bad tenant
      // the certificate's error is reported. The tests rely on this order.
      Result<ClientCertificate> certificate =
          ParseCertificates(settings->certificate_data, settings->certificate_password);
      if (!certificate) {
        return Fail(Error::Wrap(certificate.error(),
                                "failed to load certificate from \"" + settings->certificate_path + "\": "));
      }
      auto credential =
          ClientCertificateCredential::Create(runtime, authority, settings->tenant_id, settings->client_id,
                                              std::move(*certificate), settings->send_certificate_chain);
      if (!credential) return Fail(credential.error());
      return std::unique_ptr<TokenCredential>(std::move(*credential));
    }
    case CredentialKind::kUsernamePassword: {
      auto credential =
          UsernamePasswordCredential::Create(runtime, authority, settings->tenant_id, settings->client_id,
                                             std::move(settings->username), std::move(settings->password));
      if (!credential) return Fail(credential.error());
      return std::unique_ptr<TokenCredential>(std::move(*credential));
    }
  }
  // Each enumerator returns above; this line gives the function a result for a value outside the
  // enumeration.
  return Fail("unknown credential kind");
}

}  // namespace platform::azure
