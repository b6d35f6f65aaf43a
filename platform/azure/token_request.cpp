/*
 * Gets an access token by posting a form to the authority's token endpoint. TokenEndpoint builds
 * the address from a host and a tenant, which CheckTenantId vets, and RequestToken encodes the
 * form, sends it with retries and parses the answer. Failures come back as errors that start with
 * the credential's name.
 */
#include "platform/azure/token_request.h"

#include <fmt/format.h>

#include "platform/azure/retry.h"
#include "platform/azure/token_response.h"
#include "platform/http/request.h"

namespace platform::azure {

namespace {

// Plain ranges rather than std::isalnum, which depends on the locale and is undefined for negative
// char values.
bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

// TokenEndpoint puts the tenant into the path unescaped, so a character such as '/' or '?' has to
// be refused here first. An empty tenant passes.
Error CheckTenantId(std::string_view tenant) {
  for (const char c : tenant) {
    if (!IsAsciiAlnum(c) && c != '.' && c != '-') {
      return Error(
          "invalid tenantID. You can locate your tenantID by following the instructions listed here: "
          "https://learn.microsoft.com/partner-center/find-ids-and-domain-names");
    }
  }
  return {};
}

Result<std::string> TokenEndpoint(std::string_view authority_host, std::string_view tenant) {
  const Result<std::string> scheme = http::ParseScheme(authority_host);
  if (!scheme || *scheme != "https") return Fail("cannot use an authority host without https");
  while (!authority_host.empty() && authority_host.back() == '/') authority_host.remove_suffix(1);
  return fmt::format("{}/{}/oauth2/v2.0/token", authority_host, tenant);
}

std::string EncodeForm(std::span<const std::pair<std::string, std::string>> fields) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  auto append = [&out](std::string_view text) {
    for (const char ch : text) {
      if (IsAsciiAlnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
        out += ch;
      } else {
        // A negative char would give a negative index into kHex. Byte 0xC3 becomes "%C3", and a
        // space "%20" rather than "+".
        const auto c = static_cast<unsigned char>(ch);
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
  };
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    append(name);
    out += '=';
    append(value);
  }
  return out;
}

Result<AccessToken> RequestToken(const Runtime& runtime, std::string_view credential,
                                 const std::string& endpoint,
                                 std::span<const std::pair<std::string, std::string>> form) {
  const std::string prefix = fmt::format("{}: authentication failed: ", credential);
  Result<http::Request> request = http::NewRequest("POST", endpoint, EncodeForm(form));
  if (!request) return Fail(Error::Wrap(request.error(), prefix));
  request->header.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  request->header.Set("Accept", "application/json");
  Result<http::Response> response = SendWithRetries(runtime, std::move(*request));
  if (!response) return Fail(Error::Wrap(response.error(), prefix));
  if (response->status_code != 200) {
    // The HTTP status becomes the error's code, so callers can read it without parsing the text.
    return Fail(Error(fmt::format("{}POST {}: {}", prefix, endpoint, DescribeTokenError(*response)),
                      response->status_code));
  }
  // The time is read after the last try, so pauses between tries do not make it stale.
  Result<AccessToken> token = ParseTokenResponse(response->body, runtime.now());
  if (!token) return Fail(Error::Wrap(token.error(), prefix + "POST " + endpoint + ": "));
  return token;
}

}  // namespace platform::azure
