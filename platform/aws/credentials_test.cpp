/*
 * Drives CredentialsCache through tables of steps, with a provider that replays prepared results
 * and a clock that the test sets. Each step moves the clock, asks the cache once, and compares the
 * key and the number of fetches so far, so a needless fetch shows even when the key is right. The
 * steps of a case share one cache and build on each other.
 */
#include "platform/aws/credentials.h"

#include <gtest/gtest.h>

#include <deque>

namespace platform::aws {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

const Clock::time_point kStart = Clock::from_time_t(1'700'000'000);

// Hands out the results it was given, one per call, and counts the calls.
class ScriptedProvider : public CredentialsProvider {
 public:
  explicit ScriptedProvider(std::deque<Result<Credentials>> results) : results_(std::move(results)) {}
  Result<Credentials> Retrieve() override {
    // Counted before the check for an empty script, so a fetch too many still shows in the count.
    ++calls;
    if (results_.empty()) return Fail("no more results");
    Result<Credentials> r = results_.front();
    results_.pop_front();
    return r;
  }
  int calls = 0;

 private:
  std::deque<Result<Credentials>> results_;
};

Credentials Temporary(std::string key, Clock::time_point expires) {
  Credentials c;
  c.access_key_id = std::move(key);
  c.secret_access_key = "secret";
  c.session_token = "token";
  c.expires = expires;
  c.source = "test";
  return c;
}

struct Step {
  Clock::duration at;    // since kStart
  std::string want_key;  // empty: want an error
  int want_calls;        // fetches so far
};

struct CacheCase {
  const char* name;
  std::deque<Result<Credentials>> results;
  std::vector<Step> steps;
};

// With an expiry at 60 minutes and a refresh five minutes ahead, 54 + 5 = 59 is still before 60
// and A comes from the cache, while 55 + 5 = 60 is not and B is fetched. At 60 itself A no longer
// counts as valid, so a failed fetch gives an error.
TEST(CredentialsCacheTest, RefreshesAheadKeepsValidDropsExpired) {
  const std::vector<CacheCase> cases = {
      {"kept until five minutes before expiry, then fetched anew",
       {Temporary("A", kStart + minutes(60)), Temporary("B", kStart + minutes(120))},
       {{minutes(0), "A", 1}, {minutes(54), "A", 1}, {minutes(55), "B", 2}, {minutes(100), "B", 2}}},
      {"a failed refresh keeps credentials that have not expired",
       {Temporary("A", kStart + minutes(60)), Fail("metadata down"), Fail("metadata down"),
        Temporary("B", kStart + minutes(120))},
       {{minutes(0), "A", 1},
        {minutes(56), "A", 2},
        {minutes(59), "A", 3},
        {minutes(59) + seconds(30), "B", 4}}},
      {"expired credentials are never given, even when the refresh fails",
       {Temporary("A", kStart + minutes(60)), Fail("metadata down"), Temporary("B", kStart + minutes(180))},
       {{minutes(0), "A", 1}, {minutes(60), "", 2}, {minutes(61), "B", 3}}},
      {"credentials that come already expired are refused",
       {Temporary("A", kStart - seconds(1)), Temporary("B", kStart + minutes(60))},
       {{minutes(0), "", 1}, {minutes(0), "B", 2}}},
      {"keys without expiry are fetched once",
       {Credentials{"K", "S", "", "", std::nullopt, "static"}},
       {{minutes(0), "K", 1}, {std::chrono::hours(24 * 365), "K", 1}}},
  };
  for (const CacheCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = std::make_unique<ScriptedProvider>(c.results);
    // Taken before the cache becomes the owner. It stays valid for the steps below because the
    // cache lives until the end of the iteration.
    ScriptedProvider* scripted = provider.get();
    Clock::time_point now = kStart;
    // The clock captures now by reference, so setting it in the loop moves the cache's time.
    CredentialsCache cache(std::move(provider), [&] { return now; });
    for (const Step& step : c.steps) {
      now = kStart + step.at;
      Result<Credentials> got = cache.Get();
      if (step.want_key.empty()) {
        EXPECT_FALSE(got.has_value());
      } else {
        ASSERT_TRUE(got.has_value()) << got.error().Message();
        EXPECT_EQ(got->access_key_id, step.want_key);
      }
      EXPECT_EQ(scripted->calls, step.want_calls);
    }
  }
}

}  // namespace
}  // namespace platform::aws
