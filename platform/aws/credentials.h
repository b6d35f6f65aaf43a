#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/error.h"

namespace platform::aws {

using Clock = std::chrono::system_clock;

// A set of AWS credentials: an access key, with a session token when they are
// temporary.
struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // empty for long-term keys
  std::string account_id;     // empty when the source did not say
  // When they stop working; none for keys that do not expire.
  std::optional<Clock::time_point> expires;
  // Where they came from, for messages: "environment", "profile dev",
  // "instance metadata", ...
  std::string source;
};

// Fetches credentials from one source. Errors name the source and the step
// that failed, never a secret.
class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  virtual Result<Credentials> Retrieve() = 0;
};

// Temporary credentials are fetched anew this long before they expire.
inline constexpr std::chrono::minutes kRefreshAhead{5};

// Keeps the credentials of a provider and fetches new ones when they come
// within kRefreshAhead of their expiry. When fetching fails, credentials
// that have not expired yet are still given; expired credentials never are.
// Safe to use from several threads: one fetch at a time.
class CredentialsCache {
 public:
  CredentialsCache(std::unique_ptr<CredentialsProvider> provider, std::function<Clock::time_point()> now)
      : provider_(std::move(provider)), now_(std::move(now)) {}

  Result<Credentials> Get();

 private:
  std::mutex mu_;
  std::unique_ptr<CredentialsProvider> provider_;
  std::function<Clock::time_point()> now_;
  std::optional<Credentials> cached_;
};

// Credentials that never change: keys from the environment or a profile.
class StaticProvider : public CredentialsProvider {
 public:
  explicit StaticProvider(Credentials credentials) : credentials_(std::move(credentials)) {}
  Result<Credentials> Retrieve() override { return credentials_; }

 private:
  Credentials credentials_;
};

// A provider that always fails with the same error: a source that was
// configured but cannot serve (instance metadata turned off, say).
class FailingProvider : public CredentialsProvider {
 public:
  explicit FailingProvider(Error error) : error_(std::move(error)) {}
  Result<Credentials> Retrieve() override { return Fail(error_); }

 private:
  Error error_;
};

}  // namespace platform::aws
