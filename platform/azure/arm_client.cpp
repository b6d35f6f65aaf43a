/*
 * Sends authenticated GET requests to Azure Resource Manager. Get joins the endpoint, a path and
 * the api-version into one address and passes it to GetURL, which also takes complete addresses.
 * GetURL checks the scheme, then asks the credential for a token, then builds the request and
 * hands it to SendWithRetries; the order matters, as an address with another scheme must fail
 * before a token is asked for. The token and the request ID are set once, before the tries.
 */
#include "platform/azure/arm_client.h"

#include <mutex>
#include <random>

#include "platform/azure/arm_error.h"
#include "platform/azure/retry.h"
#include "platform/http/request.h"

namespace platform::azure {

namespace {

// Request IDs need only be unique, not secret: one generator for the process.
std::string RandomUUID() {
  // Drawing a number changes the generator, which clients on different threads share, so both
  // draws are made under the lock.
  static std::mutex mu;
  static std::mt19937_64 generator{std::random_device{}()};
  std::array<unsigned char, 16> bytes{};
  {
    const std::lock_guard lock(mu);
    const uint64_t hi = generator();
    const uint64_t lo = generator();
    for (size_t i = 0; i < 8; ++i) {
      // Each word is taken lowest byte first: hi fills bytes 0 to 7 and lo bytes 8 to 15.
      bytes[i] = static_cast<unsigned char>(hi >> (8 * i));
      bytes[8 + i] = static_cast<unsigned char>(lo >> (8 * i));
    }
  }
  return FormatUUID(bytes);
}

}  // namespace

std::string FormatUUID(const std::array<unsigned char, 16>& bytes) {
  std::array<unsigned char, 16> b = bytes;
  // Only six bits are overwritten, the upper four of byte 6 and the top two of byte 8: 0xF6
  // becomes 0x46 and 0xF8 becomes 0xB8. The other 122 bits stay as given.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits: 32 digits and 4 dashes
    // fill the 36 places reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

Result<ArmEndpoint> ResolveArmEndpoint(const Environment& env) {
  Result<Cloud> cloud = CloudByName(env.Get("AZURE_ENVIRONMENT"));
  if (!cloud) return Fail(cloud.error());
  ArmEndpoint endpoint{cloud->resource_manager, cloud->ResourceManagerScope()};
  if (const std::string_view url = env.Get("AZURE_RESOURCE_MANAGER_ENDPOINT"); !url.empty()) {
    Result<std::string> scheme = http::ParseScheme(url);
    // Bearer tokens travel only over TLS.
    if (!scheme || *scheme != "https" || url.size() <= std::string_view("https://").size()) {
      return Fail("invalid value \"" + std::string(url) +
                  "\" for environment variable AZURE_RESOURCE_MANAGER_ENDPOINT: an https URL is required");
    }
    endpoint.url = url;
  }
  while (endpoint.url.ends_with('/')) endpoint.url.pop_back();
  return endpoint;
}

std::string EscapePathSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (const char ch : segment) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '$' || c == '&' || c == '+' ||
                      c == ':' || c == '=' || c == '@';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

ArmClient::ArmClient(ArmEndpoint endpoint, std::shared_ptr<TokenCredential> credential, Runtime runtime)
    : new_request_id(RandomUUID),
      endpoint_(std::move(endpoint)),
      credential_(std::move(credential)),
      runtime_(std::move(runtime)) {}

Result<std::string> ArmClient::Get(std::string_view path, std::string_view api_version) {
  std::string url = endpoint_.url;
  url += path;
  // A path that brings its own query is continued with "&": "/x" becomes "/x?api-version=1", and
  // "/x?a=b" becomes "/x?a=b&api-version=1".
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += "api-version=";
  url += EscapePathSegment(api_version);
  return GetURL(url);
}

Result<std::string> ArmClient::GetURL(std::string_view url) {
  // A next-page link is followed wherever it points, but a bearer token is
  // never sent in the clear.
  if (Result<std::string> scheme = http::ParseScheme(url); scheme && *scheme != "https") {
    return Fail("authenticated requests are not permitted for non TLS protected (https) endpoints");
  }
  // A credential that cannot give a token has already tried as often as it
  // should: its failure ends the request, untried.
  Result<AccessToken> token = credential_->GetToken(endpoint_.scope);
  if (!token) return Fail(token.error());

  Result<http::Request> request = http::NewRequest("GET", url);
  if (!request) return Fail(request.error());
  request->header.Set("Authorization", "Bearer " + token->token);
  request->header.Set("Accept", "application/json");
  request->header.Set("X-Ms-Client-Request-Id", new_request_id());
  request->timeout = kRequestTimeout;

  Result<http::Response> response = SendWithRetries(runtime_, std::move(*request));
  if (!response) return Fail(response.error());
  // Any other status, 2xx included, goes on to the error at the end.
  if (response->status_code == 200) return std::move(response->body);
  // The token was refused (revoked, or the credential's rights changed):
  // the next request asks for a new one.
  if (response->status_code == 401) credential_->Invalidate();
  return Fail(ArmResponseError("GET", url, *response));
}

}  // namespace platform::azure
