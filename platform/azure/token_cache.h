#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/azure/token_credential.h"

namespace platform::azure {

// A token is fetched anew this long before it expires, unless the service
// named an earlier time (refresh_in).
inline constexpr std::chrono::minutes kRefreshAhead{5};
// After an early fetch failed, the still valid token is used for this long
// before the next try.
inline constexpr std::chrono::seconds kRefreshRetryInterval{30};

// A credential that keeps the tokens it fetched, one per scope, and fetches
// anew at the token's refresh time (refresh_on, or kRefreshAhead before it
// expires, whichever comes first). When that fetch fails the kept token is
// given while it has not expired; an expired one never is. Safe to use from
// several threads: one fetch at a time.
class CachingCredential : public TokenCredential {
 public:
  Result<AccessToken> GetToken(std::string_view scope) final;
  void Invalidate() final;

 protected:
  explicit CachingCredential(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

  // Asks the service for a token.
  virtual Result<AccessToken> Fetch(std::string_view scope) = 0;

 private:
  struct Entry {
    AccessToken token;
    std::optional<Clock::time_point> failed_refresh;  // when an early fetch last failed
  };

  std::mutex mu_;
  std::function<Clock::time_point()> now_;
  std::map<std::string, Entry, std::less<>> tokens_;
};

}  // namespace platform::azure
