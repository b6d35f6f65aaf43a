#include "platform/azure/token_cache.h"

#include <algorithm>

namespace platform::azure {

namespace {

Clock::time_point RefreshTime(const AccessToken& token) {
  // Clamped expiry times sit at the ends of the clock's range: no
  // subtraction below its start.
  const Clock::time_point ahead = token.expires_on < Clock::time_point::min() + kRefreshAhead
                                      ? token.expires_on
                                      : token.expires_on - kRefreshAhead;
  return token.refresh_on ? std::min(*token.refresh_on, ahead) : ahead;
}

}  // namespace

Result<AccessToken> CachingCredential::GetToken(std::string_view scope) {
  const std::lock_guard lock(mu_);
  const Clock::time_point now = now_();
  const auto kept = tokens_.find(scope);
  if (kept != tokens_.end()) {
    const Entry& entry = kept->second;
    const bool valid = now < entry.token.expires_on;
    if (now < RefreshTime(entry.token)) return entry.token;
    if (valid && entry.failed_refresh && now < *entry.failed_refresh + kRefreshRetryInterval) {
      return entry.token;
    }
  }
  Result<AccessToken> fresh = Fetch(scope);
  if (fresh) {
    tokens_.insert_or_assign(std::string(scope), Entry{*fresh, std::nullopt});
    return fresh;
  }
  if (kept != tokens_.end() && now < kept->second.token.expires_on) {
    // The service may be back before the token runs out.
    kept->second.failed_refresh = now;
    return kept->second.token;
  }
  if (kept != tokens_.end()) tokens_.erase(kept);
  return fresh;
}

void CachingCredential::Invalidate() {
  const std::lock_guard lock(mu_);
  tokens_.clear();
}

}  // namespace platform::azure
