#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform::azure {

using Clock = std::chrono::system_clock;

// A bearer token for one scope.
struct AccessToken {
  std::string token;
  Clock::time_point expires_on;
  // When to fetch a new one ahead of expiry, when the service said
  // (refresh_in); otherwise five minutes before expires_on.
  std::optional<Clock::time_point> refresh_on;
};

// Something that gives bearer tokens: the environment credential and its
// kinds (client secret, client certificate, username and password). Tokens
// are cached per credential and refreshed ahead of expiry; a token that is
// still valid is kept when an early refresh fails. Errors carry the
// service's error code and one-line description, never a secret, an
// assertion, a password or a token.
class TokenCredential {
 public:
  virtual ~TokenCredential() = default;

  virtual Result<AccessToken> GetToken(std::string_view scope) = 0;

  // Forgets the cached token, so that the next GetToken fetches a new one:
  // a Resource Manager request answered 401 calls it.
  virtual void Invalidate() = 0;
};

}  // namespace platform::azure
