/*
 * Tests the retry rules, the error texts and the clock correction of AWS calls without a network.
 * A ScriptedTransport hands out prepared answers in order and records the requests, while
 * TestRuntime supplies the clock and records the waits instead of sleeping. Most call tests go
 * through CallOnce; the skew test calls Call itself because it needs to see the signing times.
 */
#include "platform/aws/call.h"

#include <gtest/gtest.h>

#include "platform/aws/test_transport.h"
#include "platform/http/client.h"

namespace platform::aws {
namespace {

using std::chrono::seconds;

TEST(RetryTest, Decisions) {
  for (int status : {500, 502, 503, 504}) EXPECT_TRUE(IsRetryableStatus(status)) << status;
  // 429 is not retried by status alone; Send retries it when the policy sets
  // retry_too_many_requests or the error code asks for it.
  for (int status : {400, 401, 403, 404, 429, 501}) EXPECT_FALSE(IsRetryableStatus(status)) << status;
  for (const char* code : {"RequestLimitExceeded", "Throttling", "ThrottlingException", "RequestTimeout",
                           "EC2ThrottledException", "SlowDown", "PriorRequestNotComplete"}) {
    EXPECT_TRUE(IsRetryableCode(code)) << code;
  }
  // The lower-case "throttling" shows that codes are compared with case, and the empty string that
  // an answer without a code gains no retry from this check.
  for (const char* code :
       {"AuthFailure", "UnauthorizedOperation", "InvalidParameterValue", "", "throttling"}) {
    EXPECT_FALSE(IsRetryableCode(code)) << code;
  }
  struct {
    http::TransportFailure failure;
    bool retry;
  } const transport[] = {
      {http::TransportFailure::kConnect, true},
      {http::TransportFailure::kTimeout, true},
      {http::TransportFailure::kConnectionBroken, true},
      {http::TransportFailure::kNameResolution, false},
      {http::TransportFailure::kTLS, false},
      {http::TransportFailure::kCanceled, false},
      {http::TransportFailure::kOther, false},
  };
  for (const auto& t : transport) {
    // The kind of transport failure travels as the integer code of the Error, which is what the
    // decision reads.
    EXPECT_EQ(IsRetryableTransportError(Error("x", static_cast<int>(t.failure))), t.retry)
        << static_cast<int>(t.failure);
  }
}

// The uncapped values fit random * 2^attempt: 0.5 * 2 = 1, 0.5 * 4 = 2 and 0.75 * 16 = 12 seconds.
// For attempt 5 the power is 32, above the cap of 20, so the cap is returned even though the
// random factor is 0.
TEST(RetryTest, BackoffDoublesThenCaps) {
  EXPECT_EQ(Backoff(1, 0.5, seconds(20)), seconds(1));
  EXPECT_EQ(Backoff(2, 0.5, seconds(20)), seconds(2));
  EXPECT_EQ(Backoff(4, 0.75, seconds(20)), seconds(12));
  EXPECT_EQ(Backoff(5, 0.0, seconds(20)), seconds(20));  // past the cap: the cap, without jitter
  EXPECT_EQ(Backoff(1, 0.3, seconds(1)), seconds(1));    // a one-second cap is reached at once
}

constexpr std::string_view kEc2Throttled =
    "<Response><Errors><Error><Code>RequestLimitExceeded</Code><Message>Request limit "
    "exceeded.</Message></Error>"
    "</Errors><RequestID>ec2-req-1</RequestID></Response>";
// Differs from the EC2 text in its root, its default namespace, the extra Type element and the
// spelling RequestId, so it exercises the other branch of ParseQueryError.
constexpr std::string_view kStsDenied =
    "<ErrorResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><Error><Type>Sender</Type>"
    "<Code>AccessDenied</Code><Message>not authorized to perform sts:AssumeRole</Message></Error>"
    "<RequestId>sts-req-1</RequestId></ErrorResponse>";

// The builder ignores the signing time and makes the same request each round, which suits tests of
// retrying and of messages. The default policy has to allow at least three attempts for
// RetriesThenSucceeds.
Result<http::Response> CallOnce(TestRuntime& t, ScriptedTransport& transport, RetryPolicy policy = {}) {
  auto build = [](Clock::time_point) {
    return http::NewRequest("POST", "https://ec2.us-east-1.amazonaws.com/", "x");
  };
  return Call(t.runtime, transport, policy, {"EC2", "DescribeInstances"}, build,
              [](const http::Response& r) { return ParseQueryError(r.body); });
}

// Two different causes for a retry, a throttling answer and a refused connection, come before the
// success, so both the answer path and the transport path of Send are taken in one call.
TEST(CallTest, RetriesThenSucceeds) {
  auto transport = std::make_shared<ScriptedTransport>();
  TestRuntime t(transport);
  transport->Add(503, std::string(kEc2Throttled));
  transport->Add([](const http::Request&) -> Result<http::Response> {
    return Fail(Error("Post \"https://ec2.us-east-1.amazonaws.com/\": dial tcp: connect: connection refused",
                      static_cast<int>(http::TransportFailure::kConnect)));
  });
  transport->Add(200, "<ok/>");
  Result<http::Response> got = CallOnce(t, *transport);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->body, "<ok/>");
  EXPECT_EQ(transport->requests.size(), 3u);
  // Three attempts have two waits between them and none after the success. The values are those of
  // Backoff(1, 0.5) and Backoff(2, 0.5).
  EXPECT_EQ(t.waits, (std::vector<Duration>{seconds(1), seconds(2)}));
  // Every attempt has a time limit of its own.
  EXPECT_EQ(transport->requests[0].timeout, kAttemptTimeout);
}

// Each case scripts its answers and compares the full message, since the wording is part of what
// callers see. The number of requests tells a failure that was final at once from one that used up
// its attempts.
TEST(CallTest, Failures) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> answers;
    int max_attempts;
    std::string want;
    size_t want_requests;
  };
  const std::vector<Case> cases = {
      {"throttled until the attempts run out",
       {{503, std::string(kEc2Throttled)},
        {503, std::string(kEc2Throttled)},
        {503, std::string(kEc2Throttled)}},
       3,
       "operation error EC2: DescribeInstances, exceeded maximum number of attempts, 3, https response error "
       "StatusCode: 503, RequestID: ec2-req-1, api error RequestLimitExceeded: Request limit exceeded.",
       3},
      {"refused at once, with the STS envelope",
       {{403, std::string(kStsDenied)}},
       3,
       "operation error EC2: DescribeInstances, https response error StatusCode: 403, RequestID: sts-req-1, "
       "api "
       "error AccessDenied: not authorized to perform sts:AssumeRole",
       1},
      {"a body that is not an AWS error",
       {{502, "<html>Bad Gateway</html>"}},
       1,
       "operation error EC2: DescribeInstances, https response error StatusCode: 502, RequestID: , the body "
       "is not "
       "an AWS error response",
       1},
      {"AWS_MAX_ATTEMPTS=2 stops after two",
       {{500, ""}, {500, ""}},
       2,
       "operation error EC2: DescribeInstances, exceeded maximum number of attempts, 2, https response error "
       "StatusCode: 500, RequestID: , the body is not an AWS error response",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<ScriptedTransport>();
    TestRuntime t(transport);
    for (const auto& [status, body] : c.answers) transport->Add(status, body);
    RetryPolicy policy;
    policy.max_attempts = c.max_attempts;
    Result<http::Response> got = CallOnce(t, *transport, policy);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.want);
    // The error carries the HTTP status of the last answer, so callers can tell a 403 from a 503
    // without reading the text.
    EXPECT_EQ(got.error().Code(), c.answers.back().first);
    EXPECT_EQ(transport->requests.size(), c.want_requests);
  }
}

// Follows the correction through one call: the first answer's Date sets the skew, AuthFailure
// becomes retryable because of it, and the second request is signed with the server's time.
TEST(CallTest, ClockSkewFromDateIsCorrectedAndRetried) {
  auto transport = std::make_shared<ScriptedTransport>();
  TestRuntime t(transport);
  t.now = Clock::from_time_t(1'632'245'000);  // 2021-09-21T17:23:20Z
  // The server is 18 minutes ahead and refuses the signature.
  const std::string auth_failure =
      "<Response><Errors><Error><Code>AuthFailure</Code><Message>AWS was not able to validate the provided "
      "access "
      "credentials</Message></Error></Errors><RequestID>r</RequestID></Response>";
  // 401 is not a retryable status, so the retry here rests on the error code together with the
  // skew.
  transport->Add(401, auth_failure, {{"Date", "Tue, 21 Sep 2021 17:41:25 GMT"}});
  transport->Add(200, "<ok/>", {{"Date", "Tue, 21 Sep 2021 17:41:26 GMT"}});
  std::vector<Clock::time_point> signed_at;
  auto build = [&](Clock::time_point when) {
    // Records the time that Call passes in for each attempt, which is the only way the test sees
    // the correction.
    signed_at.push_back(when);
    return http::NewRequest("POST", "https://ec2.us-east-1.amazonaws.com/", "x");
  };
  Result<http::Response> got = Call(t.runtime, *transport, {}, {"EC2", "DescribeInstances"}, build,
                                    [](const http::Response& r) { return ParseQueryError(r.body); });
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(signed_at.size(), 2u);
  EXPECT_EQ(signed_at[0], t.now);
  // 18 * 60 + 5 = 1085 seconds is the gap between 17:23:20 and the Date 17:41:25, so the second
  // signing time equals the server's own clock.
  EXPECT_EQ(signed_at[1], Clock::from_time_t(1'632'245'000 + 18 * 60 + 5));

  // A small difference is left alone, and AuthFailure is then final.
  auto transport2 = std::make_shared<ScriptedTransport>();
  TestRuntime t2(transport2);
  // 85 seconds is below the threshold, so the stored skew stays 0, the refusal is not put down to
  // the clock and no second request is sent.
  t2.now = Clock::from_time_t(1'632'246'000);  // 17:40:00, 85 s behind
  transport2->Add(401, auth_failure, {{"Date", "Tue, 21 Sep 2021 17:41:25 GMT"}});
  EXPECT_FALSE(CallOnce(t2, *transport2).has_value());
  EXPECT_EQ(transport2->requests.size(), 1u);
}

TEST(CallTest, ParseHttpDate) {
  EXPECT_EQ(ParseHttpDate("Tue, 21 Sep 2021 17:41:25 GMT"), Clock::from_time_t(1'632'246'085));
  // In order: no input, a missing zone that makes the text too short, an unknown month, the older
  // long-weekday form with the wrong length, and a day that is not a number.
  for (const char* bad : {"", "Tue, 21 Sep 2021 17:41:25", "Tue, 21 Foo 2021 17:41:25 GMT",
                          "Tuesday, 21-Sep-21 17:41:25 GMT", "Tue, 2x Sep 2021 17:41:25 GMT"}) {
    EXPECT_FALSE(ParseHttpDate(bad).has_value()) << bad;
  }
}

TEST(ApiErrorTest, ParsesBothEnvelopesAndRefusesOthers) {
  std::optional<ApiError> ec2 = ParseQueryError(kEc2Throttled);
  ASSERT_TRUE(ec2.has_value());
  EXPECT_EQ(ec2->code, "RequestLimitExceeded");
  EXPECT_EQ(ec2->request_id, "ec2-req-1");
  std::optional<ApiError> sts = ParseQueryError(kStsDenied);
  ASSERT_TRUE(sts.has_value());
  EXPECT_EQ(sts->code, "AccessDenied");
  EXPECT_EQ(sts->request_id, "sts-req-1");
  // These stand for an empty body, a page with another root, JSON, and a document cut off before
  // its Error element; none may pass for an AWS error.
  for (const char* other : {"", "<html><body>502</body></html>", "{\"code\":\"x\"}", "<Response><Errors>"}) {
    EXPECT_FALSE(ParseQueryError(other).has_value()) << other;
  }
}

}  // namespace
}  // namespace platform::aws
