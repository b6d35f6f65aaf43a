/*
 * Reads the EC2 instance metadata service and gets role credentials from it. ImdsRoleProvider asks
 * for the role list, takes the first role and fetches its credentials, both through GetMetadata.
 * GetMetadata first obtains a session token from Token(), which caches it until it expires or
 * remembers that the service works without one. That cached state is shared between calls and
 * guarded by mu_.
 */
#include "platform/aws/imds.h"

#include <fmt/format.h>

#include "platform/aws/call.h"
#include "platform/aws/credentials_json.h"
#include "platform/base/strconv.h"
#include "platform/base/time.h"

namespace platform::aws {

namespace {

constexpr std::string_view kTokenPath = "/latest/api/token";
constexpr std::string_view kTtlHeader = "X-Aws-Ec2-Metadata-Token-Ttl-Seconds";
constexpr std::string_view kTokenHeader = "X-Aws-Ec2-Metadata-Token";
constexpr std::string_view kRolesPath = "meta-data/iam/security-credentials/";

// The metadata service answers within milliseconds; the SDKs give it half a
// second for the headers and retry at most after one second.
constexpr Duration kImdsAttemptTimeout = std::chrono::seconds(1);

RetryPolicy ImdsRetry(int max_attempts) {
  RetryPolicy policy;
  policy.max_attempts = max_attempts;
  policy.max_backoff = std::chrono::seconds(1);
  return policy;
}

std::string TrimSlash(std::string_view endpoint) {
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  return std::string(endpoint);
}

}  // namespace

ImdsClient::ImdsClient(const Config& config, Runtime runtime)
    : endpoint_(TrimSlash(config.imds_endpoint)),
      disabled_(config.imds_disabled),
      v1_disabled_(config.imds_v1_disabled),
      runtime_(std::move(runtime)) {}

Result<std::string> ImdsClient::Token() {
  // Held during the request as well, so callers arriving together wait for one fetch and then use
  // its token.
  const std::lock_guard lock(mu_);
  // An empty string is a success here, not an error: it tells GetMetadata to leave the token
  // header out.
  if (without_token_) return std::string();
  if (!token_.empty() && runtime_.now() < token_expires_) return token_;

  auto build = [&](Clock::time_point) -> Result<http::Request> {
    Result<http::Request> request = http::NewRequest("PUT", endpoint_ + std::string(kTokenPath));
    if (!request) return request;
    request->header.Set(kTtlHeader, std::to_string(kImdsTokenTtlSeconds));
    request->timeout = kImdsAttemptTimeout;
    return request;
  };
  Result<http::Response> response =
      Call(runtime_, *runtime_.metadata, ImdsRetry(3), {"ec2imds", "GetToken"}, build, nullptr);
  if (!response) {
    const int status = response.error().Code();
    // No answer, or an answer that says tokens are not known here: the
    // service (or a proxy before it) predates IMDSv2.
    const bool refused = status == 0 || status == 403 || status == 404 || status == 405;
    // The switch to tokenless requests lasts until GetMetadata meets a 401. With v1 disabled there
    // is no such fallback, and the error goes to the caller.
    if (refused && !v1_disabled_) {
      without_token_ = true;
      return std::string();
    }
    return Fail(response.error());
  }
  // The lifetime is taken from the answer, not from the value asked for. An unreadable or
  // non-positive lifetime, or an empty body, is an error, so such a token never enters the cache.
  const strconv::ParsedInt ttl = strconv::ParseInt(response->header.Get(kTtlHeader), 10);
  if (ttl.status != strconv::NumStatus::kOk || ttl.value <= 0 || response->body.empty()) {
    return Fail("operation error ec2imds: GetToken, unable to parse API token");
  }
  token_ = std::move(response->body);
  token_expires_ = AddSeconds(runtime_.now(), ttl.value);
  return token_;
}

Result<std::string> ImdsClient::GetMetadata(std::string_view path) {
  if (disabled_) {
    return Fail(
        "operation error ec2imds: GetMetadata, access disabled to EC2 IMDS via the AWS_EC2_METADATA_DISABLED "
        "environment variable");
  }
  // Runs at most twice: only round 0 can continue, and a second 401 is returned as an error.
  for (int round = 0;; ++round) {
    Result<std::string> token = Token();
    if (!token) return Fail(token.error());
    auto build = [&](Clock::time_point) -> Result<http::Request> {
      Result<http::Request> request = http::NewRequest("GET", fmt::format("{}/latest/{}", endpoint_, path));
      if (!request) return request;
      // The header is left out altogether in tokenless mode, not sent empty.
      if (!token->empty()) request->header.Set(kTokenHeader, *token);
      request->timeout = kImdsAttemptTimeout;
      return request;
    };
    Result<http::Response> response =
        Call(runtime_, *runtime_.metadata, ImdsRetry(3), {"ec2imds", "GetMetadata"}, build, nullptr);
    if (response) return std::move(response->body);
    // A token the service no longer takes (it restarted): fetch a new one,
    // once, and go back to tokens if we had stopped using them.
    if (response.error().Code() == 401 && round == 0) {
      // The lock ends with this block, before the next round calls Token(), which locks mu_
      // itself. Clearing both fields is what forces Token() to send a new request.
      const std::lock_guard lock(mu_);
      token_.clear();
      without_token_ = false;
      continue;
    }
    return Fail(response.error());
  }
}

Result<Credentials> ImdsRoleProvider::Retrieve() {
  Result<std::string> roles = client_.GetMetadata(kRolesPath);
  if (!roles) return Fail(Error::Wrap(roles.error(), "no EC2 IMDS role found, "));
  const std::string_view list = *roles;
  // With no line break find() gives npos and the whole text is the role; "role-a\nrole-b" gives
  // "role-a". The view points into roles, which must stay alive until the path below is built.
  const std::string_view role = list.substr(0, list.find('\n'));
  // Without this check an empty name would request the list again and try to read it as
  // credentials.
  if (role.empty()) return Fail("unexpected empty EC2 IMDS role list");
  Result<std::string> body = client_.GetMetadata(std::string(kRolesPath) + std::string(role));
  if (!body) return Fail(Error::Wrap(body.error(), "failed to get EC2 IMDS role credentials, "));
  Result<Credentials> credentials = ParseImdsCredentials(*body);
  if (!credentials)
    return Fail(Error::Wrap(credentials.error(), "failed to get EC2 IMDS role credentials, "));
  credentials->source = "instance metadata";
  return credentials;
}

}  // namespace platform::aws
