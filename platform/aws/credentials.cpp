/*
 * Hands out cached credentials and turns to the provider when they near their expiry. The lock is
 * held during the fetch, so other callers wait for its outcome. A single clock reading serves all
 * comparisons of a call.
 */
#include "platform/aws/credentials.h"

#include <fmt/format.h>

#include "platform/base/time.h"

namespace platform::aws {

namespace {

std::string FormatTime(Clock::time_point t) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return Time::FromUnix(since_epoch, 0).Format("2006-01-02T15:04:05Z07:00");
}

}  // namespace

Result<Credentials> CredentialsCache::Get() {
  const std::lock_guard lock(mu_);
  const Clock::time_point now = now_();
  if (cached_ && (!cached_->expires || now + kRefreshAhead < *cached_->expires)) return *cached_;

  Result<Credentials> fresh = provider_->Retrieve();
  // A set that expires exactly now is refused too, and then takes the same path as a failed fetch.
  if (fresh && fresh->expires && *fresh->expires <= now) {
    fresh = Fail(
        fmt::format("the credentials from {} expired at {}", fresh->source, FormatTime(*fresh->expires)));
  }
  if (fresh) {
    cached_ = *fresh;
    return fresh;
  }
  // Credentials that still work are better than none: the source may be
  // back before they expire.
  if (cached_ && cached_->expires && now < *cached_->expires) return *cached_;
  cached_.reset();
  return fresh;
}

}  // namespace platform::aws
