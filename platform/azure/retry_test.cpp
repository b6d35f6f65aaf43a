/*
 * Runs the retry loop against a scripted transport and a runtime whose sleep records the pause and
 * returns, so exact waits can be compared without waiting. The table test queues one case's
 * answers, sends a single request, then checks the outcome, the waits and that the script was used
 * up. The other tests pin the backoff formula at its limits and the retry of an answer whose body
 * broke off.
 */
#include "platform/azure/retry.h"

#include <gtest/gtest.h>

#include "platform/azure/test_transport.h"

namespace platform::azure {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(SendWithRetries, RetriesWhatMayPassAndWaitsAsAsked) {
  using Header = std::vector<std::pair<std::string, std::string>>;
  // One scripted answer: header is not used when status is 0, and failure is not used otherwise.
  struct Try {
    int status;  // 0: a transport failure of the kind below
    Header header;
    http::TransportFailure failure = http::TransportFailure::kConnect;
  };
  struct Case {
    std::string name;
    std::vector<Try> tries;
    int want_status;  // 0: the transport failure
    std::vector<Duration> waits;
  };
  // The runtime's random value is 0.5, so the backoff factor is 0.8 + 0.5 × 0.5 = 1.05 and the
  // waits are 1, 3 and 7 times 840 ms. Four tries are the limit: the first and kMaxRetries more,
  // hence at most three waits.
  const std::vector<Case> cases = {
      {"success at once", {{200, {}}}, 200, {}},
      {"client error is final", {{400, {}}}, 400, {}},
      {"401 is final", {{401, {}}}, 401, {}},
      {"backoff, then success",
       {{500, {}}, {503, {}}, {200, {}}},
       200,
       {milliseconds(840), milliseconds(2520)}},
      {"every retryable status, then the last answer",
       {{408, {}}, {429, {}}, {502, {}}, {504, {}}},
       504,
       {milliseconds(840), milliseconds(2520), milliseconds(5880)}},
      {"retry-after-ms first",
       {{429, {{"retry-after-ms", "1500"}, {"Retry-After", "9"}}}, {200, {}}},
       200,
       {milliseconds(1500)}},
      {"x-ms-retry-after-ms",
       {{429, {{"x-ms-retry-after-ms", "250"}, {"Retry-After", "9"}}}, {200, {}}},
       200,
       {milliseconds(250)}},
      {"Retry-After seconds", {{503, {{"Retry-After", "7"}}}, {200, {}}}, 200, {seconds(7)}},
      {"Retry-After as a date",
       {{503, {{"Retry-After", "Tue, 14 Nov 2023 22:13:40 GMT"}}}, {200, {}}},
       200,
       {seconds(20)}},
      {"unusable delays fall back to the backoff",
       {{503, {{"retry-after-ms", "0"}, {"Retry-After", "soon"}}}, {200, {}}},
       200,
       {milliseconds(840)}},
      {"a delay over a minute is not waited for", {{429, {{"Retry-After", "1200"}}}}, 429, {}},
      {"connection refused is retried", {{0, {}}, {200, {}}}, 200, {milliseconds(840)}},
      {"time-out is retried",
       {{0, {}, http::TransportFailure::kTimeout},
        {0, {}, http::TransportFailure::kConnectionBroken},
        {200, {}}},
       200,
       {milliseconds(840), milliseconds(2520)}},
      {"an untrusted certificate is not", {{0, {}, http::TransportFailure::kTLS}}, 0, {}},
      {"a name that does not resolve is not", {{0, {}, http::TransportFailure::kNameResolution}}, 0, {}},
      {"four failures end it",
       {{0, {}}, {0, {}}, {0, {}}, {0, {}}},
       0,
       {milliseconds(840), milliseconds(2520), milliseconds(5880)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRuntime rt;
    // Recorded sleeps do not move this clock. The date case names 22:13:40, so its wait is exactly
    // 20 s.
    rt.now = Clock::from_time_t(1'700'000'000);  // Tue, 14 Nov 2023 22:13:20 GMT
    for (const Try& t : c.tries) {
      if (t.status == 0) {
        rt.transport->AddFailure(t.failure);
      } else {
        rt.transport->Add(t.status, "", t.header);
      }
    }
    Result<http::Request> request =
        http::NewRequest("POST", "https://login.example/t/oauth2/v2.0/token", "a=b");
    ASSERT_TRUE(request);
    Result<http::Response> response = SendWithRetries(rt.runtime, *request);
    if (c.want_status == 0) {
      EXPECT_FALSE(response);
    } else {
      ASSERT_TRUE(response) << response.error().Message();
      EXPECT_EQ(response->status_code, c.want_status);
    }
    // An answer left over would mean that the loop gave up too early.
    EXPECT_EQ(rt.transport->left(), 0U);
    EXPECT_EQ(rt.waits, c.waits);
    // The request was built without a time-out; the loop fills it in before the first try, so the
    // retries carry it too.
    for (const http::Request& sent : rt.transport->requests) {
      EXPECT_EQ(sent.body, std::optional<std::string>("a=b"));
      EXPECT_EQ(sent.timeout, std::optional<Duration>(kRequestTimeout));
    }
  }
}

TEST(RetryBackoff, JitterAndCap) {
  EXPECT_EQ(RetryBackoff(1, 0.0), milliseconds(640));
  EXPECT_EQ(RetryBackoff(3, 0.0), milliseconds(4480));
  // The factor stays below 1.3: 0.8 + 0.5 × 0.9999 = 1.29995, which gives 1039.96 ms.
  EXPECT_LT(RetryBackoff(1, 0.9999), milliseconds(1040));
  // Uncapped this would be 255 × 840 ms, about 214 s.
  EXPECT_EQ(RetryBackoff(8, 0.5), seconds(60));
  // The exponent stops at 30, which bounds the number before it is converted to a Duration and
  // capped.
  EXPECT_EQ(RetryBackoff(40, 0.5), seconds(60));
}

TEST(SendWithRetries, ABodyThatBreaksOffIsRetried) {
  TestRuntime rt;
  rt.transport->Add([](const http::Request&) -> Result<http::Response> {
    http::Response r;
    r.status_code = 200;
    // The status is 200, so this passes only if the loop looks at body_error before the status.
    r.body_error = Error("unexpected EOF", static_cast<int>(http::TransportFailure::kConnectionBroken));
    return r;
  });
  rt.transport->Add(200, "{}");
  Result<http::Response> response = SendWithRetries(rt.runtime, *http::NewRequest("POST", "https://x/"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "{}");
  EXPECT_EQ(rt.waits.size(), 1U);
}

}  // namespace
}  // namespace platform::azure
