/*
 * Checks when the token cache fetches, when it serves the kept token and when it passes an error
 * on. A credential derived from the cache answers fetches from a queue and reads its time through
 * a pointer to the test's own variable. The tests move that variable and call GetToken, so expiry
 * and retry intervals pass without waiting. Tokens are numbered by fetch, which shows whether an
 * answer came from the cache.
 */
#include "platform/azure/token_cache.h"

#include <gtest/gtest.h>

#include <deque>

#include "platform/base/duration.h"

namespace platform::azure {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

const Clock::time_point kStart = Clock::from_time_t(1'700'000'000);

// A credential whose fetches answer from a list, at a settable time.
class ScriptedCredential : public CachingCredential {
 public:
  // The base class and Now() read the same variable, which must outlive the credential.
  explicit ScriptedCredential(Clock::time_point* now)
      : CachingCredential([now] { return *now; }), now_(now) {}

  // A token that lives `life` from the time it is fetched, or a failure.
  void Will(std::optional<Duration> life, std::optional<Duration> refresh_in = {}) {
    script_.push_back({life, refresh_in});
  }

  std::vector<std::string> fetched;  // the scopes asked for

 protected:
  Result<AccessToken> Fetch(std::string_view scope) override {
    // Recorded before the outcome is known, so failed fetches count in the token numbers too.
    fetched.emplace_back(scope);
    // This message differs from the scripted failure's, so an unplanned fetch does not pass for an
    // expected error.
    if (script_.empty()) return Fail("no answer left");
    // A copy, since pop_front destroys the element.
    const Step step = script_.front();
    script_.pop_front();
    if (!step.life) return Fail("ClientSecretCredential: authentication failed: 503");
    AccessToken token;
    token.token = "token-" + std::to_string(fetched.size());
    token.expires_on = Now() + std::chrono::duration_cast<Clock::duration>(*step.life);
    if (step.refresh_in)
      token.refresh_on = Now() + std::chrono::duration_cast<Clock::duration>(*step.refresh_in);
    return token;
  }

 private:
  struct Step {
    std::optional<Duration> life;
    std::optional<Duration> refresh_in;
  };
  Clock::time_point Now() const { return *now_; }

  Clock::time_point* now_;
  std::deque<Step> script_;
};

TEST(CachingCredential, RefreshesAheadAndKeepsAValidTokenWhenThatFails) {
  // Each step: move the clock to start + at, ask, expect the token (or the
  // error) and whether a fetch happened.
  struct Step {
    Duration at;
    std::string want;  // token, or "error"
    bool fetches;
  };
  struct Case {
    std::string name;
    // Life and refresh_in for each fetch, in order; an empty life is a failure.
    std::vector<std::pair<std::optional<Duration>, std::optional<Duration>>> answers;
    std::vector<Step> steps;
  };
  // A refresh is due from the exact moment on: a 60 minute token is still served at 54:59 and
  // replaced at 55:00. With a life of 10 minutes and refresh_in of 20, the earlier time wins, 10 -
  // 5 = 5. After a failure at 56:00 the kept token is served without a fetch until 56:30; the
  // failure there starts a new 30 s, so the next try is at 57:00. That is the fourth fetch, hence
  // token-4. A 2 minute token is past its refresh time from the start.
  const std::vector<Case> cases = {
      {"kept until five minutes before expiry",
       {{minutes(60), {}}, {minutes(60), {}}},
       {{seconds(0), "token-1", true},
        {minutes(54) + seconds(59), "token-1", false},
        {minutes(55), "token-2", true}}},
      {"refresh_in comes first",
       {{minutes(60), minutes(30)}, {minutes(60), {}}},
       {{seconds(0), "token-1", true}, {minutes(29), "token-1", false}, {minutes(30), "token-2", true}}},
      {"five minutes before expiry beats a late refresh_in",
       {{minutes(10), minutes(20)}, {minutes(60), {}}},
       {{seconds(0), "token-1", true}, {minutes(5), "token-2", true}}},
      {"a failed early refresh keeps the token, tried again after 30 s",
       {{minutes(60), {}}, {{}, {}}, {{}, {}}, {minutes(60), {}}},
       {{seconds(0), "token-1", true},
        {minutes(56), "token-1", true},
        {minutes(56) + seconds(29), "token-1", false},
        {minutes(56) + seconds(30), "token-1", true},
        {minutes(57), "token-4", true}}},
      {"an expired token is never given",
       {{minutes(60), {}}, {{}, {}}, {{}, {}}},
       {{seconds(0), "token-1", true}, {minutes(59), "token-1", true}, {minutes(60), "error", true}}},
      {"a failure is not kept",
       {{{}, {}}, {minutes(60), {}}},
       {{seconds(0), "error", true}, {seconds(1), "token-2", true}}},
      {"a short-lived token is fetched again at each request",
       {{minutes(2), {}}, {minutes(2), {}}},
       {{seconds(0), "token-1", true}, {seconds(1), "token-2", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clock::time_point now = kStart;
    ScriptedCredential credential(&now);
    for (const auto& [life, refresh] : c.answers) credential.Will(life, refresh);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(std::chrono::duration_cast<seconds>(step.at).count());
      now = kStart + std::chrono::duration_cast<Clock::duration>(step.at);
      // Compared with the count after the call, this tells a fetch from a cached answer even when
      // both give the same token, as after a failed early refresh.
      const size_t before = credential.fetched.size();
      Result<AccessToken> token = credential.GetToken("scope");
      EXPECT_EQ(credential.fetched.size() > before, step.fetches);
      if (step.want == "error") {
        ASSERT_FALSE(token);
        // The fetch's error must reach the caller unchanged.
        EXPECT_EQ(token.error().Message(), "ClientSecretCredential: authentication failed: 503");
      } else {
        ASSERT_TRUE(token) << token.error().Message();
        EXPECT_EQ(token->token, step.want);
      }
    }
  }
}

TEST(CachingCredential, OneTokenPerScopeAndInvalidateDropsThem) {
  Clock::time_point now = kStart;
  ScriptedCredential credential(&now);
  for (int i = 0; i < 4; ++i) credential.Will(minutes(60));
  EXPECT_EQ(credential.GetToken("a")->token, "token-1");
  EXPECT_EQ(credential.GetToken("b")->token, "token-2");
  // Served from the cache, so the next fetch is still number 3 and the list of scopes at the end
  // has four entries for five calls.
  EXPECT_EQ(credential.GetToken("a")->token, "token-1");
  credential.Invalidate();
  EXPECT_EQ(credential.GetToken("a")->token, "token-3");
  EXPECT_EQ(credential.GetToken("b")->token, "token-4");
  EXPECT_EQ(credential.fetched, (std::vector<std::string>{"a", "b", "a", "b"}));
}

}  // namespace
}  // namespace platform::azure
