/*
 * Works out which HTTP endpoint serves credentials to a container and fetches AWS credentials from
 * it. ContainerCredentialsURL picks the URL from environment variables and vets its scheme and,
 * for plain http, its host. ContainerProvider does no such vetting itself: it takes a finished
 * URL, and Retrieve settles the token, sends a GET through Call and parses the reply.
 */
#include "platform/aws/container_credentials.h"

#include <fmt/format.h>

#include "platform/aws/call.h"
#include "platform/aws/credentials_json.h"
#include "platform/base/file.h"
#include "platform/base/quote.h"
#include "platform/http/request.h"
#include "platform/net/host.h"
#include "platform/net/ip.h"

namespace platform::aws {

namespace {

constexpr std::string_view kEcsAgent = "http://169.254.170.2";

// The host of an absolute URL, without port, user or brackets.
std::string_view HostOf(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view authority = url.substr(scheme_end + 3);
  // The path, query and fragment go first, so that an '@' or ':' inside them is not taken for part
  // of the authority.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // Brackets come before the port split because an IPv6 address holds colons itself. An unclosed
  // bracket gives an empty host.
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    return close == std::string_view::npos ? std::string_view() : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool IsAllowedAddress(const net::IP& ip) {
  if (ip.IsLoopback()) return true;
  for (const char* agent : {"169.254.170.2", "169.254.170.23", "fd00:ec2::23"}) {
    if (ip.Equal(*net::IP::Parse(agent))) return true;
  }
  return false;
}

// A literal address is judged directly, while a name is resolved and passes only if all its
// addresses do, so one outside address rejects it.
bool IsAllowedHost(std::string_view host) {
  if (std::optional<net::IP> ip = net::IP::Parse(host)) return IsAllowedAddress(*ip);
  Result<std::vector<net::IP>> addresses = net::LookupHost(host);
  // Without the empty check, a lookup with no addresses would skip the loop and be allowed.
  if (!addresses || addresses->empty()) return false;
  for (const net::IP& ip : *addresses) {
    if (!IsAllowedAddress(ip)) return false;
  }
  return true;
}

bool HasLineBreak(std::string_view token) { return token.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

// The relative variable wins when both are set, and an empty value counts as unset. With neither
// set, the result is a success holding an empty optional, which callers must tell apart from an
// error.
Result<std::optional<std::string>> ContainerCredentialsURL(const Environment& env) {
  if (const std::string_view relative = env.Get("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI");
      !relative.empty()) {
    return std::optional<std::string>(std::string(kEcsAgent) + std::string(relative));
  }
  const std::string_view full = env.Get("AWS_CONTAINER_CREDENTIALS_FULL_URI");
  if (full.empty()) return std::optional<std::string>();
  Result<std::string> scheme = http::ParseScheme(full);
  if (!scheme) return Fail(Error::Wrap(scheme.error(), "AWS_CONTAINER_CREDENTIALS_FULL_URI: "));
  if (*scheme != "http" && *scheme != "https") {
    return Fail(
        fmt::format("AWS_CONTAINER_CREDENTIALS_FULL_URI: unsupported protocol scheme {}", Quote(*scheme)));
  }
  const std::string_view host = HostOf(full);
  // The host check covers http only; an https URL may name any host.
  if (*scheme == "http" && !IsAllowedHost(host)) {
    return Fail(
        fmt::format("invalid endpoint host, {}, only loopback/ecs/eks hosts are allowed", Quote(host)));
  }
  return std::optional<std::string>(std::string(full));
}

ContainerProvider::ContainerProvider(std::string url, const Environment& env, Runtime runtime,
                                     int max_attempts)
    : url_(std::move(url)),
      token_file_(env.Get("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE")),
      token_(env.Get("AWS_CONTAINER_AUTHORIZATION_TOKEN")),
      runtime_(std::move(runtime)),
      max_attempts_(max_attempts) {}

Result<Credentials> ContainerProvider::Retrieve() {
  constexpr std::string_view kWhat = "failed to load credentials from the container credentials endpoint, ";
  std::string token = token_;
  // The file takes precedence over token_ and is read on every call, so a replaced token is picked
  // up by the next Retrieve.
  if (!token_file_.empty()) {
    Result<std::string> text = ReadFile(token_file_);
    if (!text)
      return Fail(Error::Wrap(text.error(), std::string(kWhat) + "read the authorization token file: "));
    token = std::move(*text);
  }
  // A line break in a header value would end the Authorization line early and let the rest be read
  // as further headers.
  if (HasLineBreak(token)) return Fail(std::string(kWhat) + "the authorization token holds a line break");

  auto build = [&](Clock::time_point) -> Result<http::Request> {
    Result<http::Request> request = http::NewRequest("GET", url_);
    if (!request) return request;
    request->header.Set("Accept", "application/json");
    // With no token the header is left out rather than sent empty.
    if (!token.empty()) request->header.Set("Authorization", token);
    return request;
  };
  auto parse_error = [](const http::Response& response) { return ParseContainerError(response.body); };
  RetryPolicy policy;
  policy.max_attempts = max_attempts_;
  policy.retry_too_many_requests = true;
  Result<http::Response> response = Call(runtime_, *runtime_.container, policy,
                                         {"container credentials", "GetCredentials"}, build, parse_error);
  if (!response) return Fail(Error::Wrap(response.error(), kWhat));
  Result<Credentials> credentials = ParseContainerCredentials(response->body);
  if (!credentials) return Fail(Error::Wrap(credentials.error(), kWhat));
  credentials->source = "container credentials";
  return credentials;
}

}  // namespace platform::aws
