// The credential sources against scripted answers: STS, instance metadata,
// container credentials and credential_process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/aws/container_credentials.h"
#include "platform/aws/credentials_json.h"
#include "platform/aws/imds.h"
#include "platform/aws/process_credentials.h"
#include "platform/aws/sts.h"
#include "platform/aws/test_transport.h"
#include "platform/base/file.h"

namespace platform::aws {
namespace {

namespace fs = std::filesystem;

// Without the variable the path is relative, so the tests then have to run in the directory that
// holds tests/fixtures.
fs::path Bodies() {
  const char* dir =
      std::getenv("TARNWATCH_TEST_FIXTURES");  // NOLINT(concurrency-mt-unsafe): tests only read it
  return fs::path(dir != nullptr ? dir : "tests/fixtures") / "aws/credentials/bodies";
}

std::string Body(const char* name) { return *ReadFile((Bodies() / name).string()); }

// The action name passed in has to match the recorded document, as the loop at the end shows with
// an AssumeRole answer read as AssumeRoleWithWebIdentity.
TEST(StsTest, ParsesTheRecordedAnswers) {
  Result<Credentials> role = ParseStsCredentials(Body("sts-AssumeRole-200.xml"), "AssumeRole");
  ASSERT_TRUE(role.has_value()) << role.error().Message();
  EXPECT_EQ(role->access_key_id, "ASIARCORRECT");
  EXPECT_EQ(role->secret_access_key, "secretkeycorrect");
  EXPECT_EQ(role->session_token, "tokencorrect");
  EXPECT_EQ(role->account_id, "130633740322");
  // This is 2021-09-21 18:41:26 UTC. The expiry is optional, and the dereference relies on the
  // answer having one.
  EXPECT_EQ(Clock::to_time_t(*role->expires), 1632249686);

  Result<Credentials> web =
      ParseStsCredentials(Body("sts-AssumeRoleWithWebIdentity-200.xml"), "AssumeRoleWithWebIdentity");
  ASSERT_TRUE(web.has_value()) << web.error().Message();
  EXPECT_FALSE(web->session_token.empty());

  // The answer of the other action, an error document and a broken one are
  // refused without showing what they hold.
  for (const std::string& bad :
       {Body("sts-AssumeRole-200.xml"), std::string("<AssumeRoleWithWebIdentityResponse/>"),
        std::string("not xml")}) {
    Result<Credentials> got = ParseStsCredentials(bad, "AssumeRoleWithWebIdentity");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message().find("secretkeycorrect"), std::string::npos);
  }
}

// The region ends up in the endpoint's host name and in the scope of the signature.
// NoRegionFailsTheCall uses a bare Config to show what happens without it.
Config StsConfig() {
  Config config;
  config.region = "eu-west-1";
  config.profile_name = "default";
  return config;
}

// Follows one role request from the source credentials to the bytes sent. The source key has to
// appear in the signature, while the keys returned are those of the answer.
TEST(StsTest, AssumeRoleIsSignedWithTheSourceCredentials) {
  auto transport = std::make_shared<ScriptedTransport>();
  TestRuntime t(transport);
  // 16:00:00 UTC on 2021-09-21. The date 20210921 in the expected signature scope comes from this
  // clock, so the two have to change together. The recorded answer expires at 18:41:26 that day,
  // still ahead of this time.
  t.now = Clock::from_time_t(1632240000);
  transport->Add(200, Body("sts-AssumeRole-200.xml"));
  // The provider takes its source as a cache, here on the same test clock. The static keys have no
  // expiry, so the cache fetches them once and never again.
  auto source = std::make_shared<CredentialsCache>(
      std::make_unique<StaticProvider>(
          Credentials{"AKIDSOURCE", "source-secret", "", "", std::nullopt, "profile b"}),
      t.runtime.now);
  // Nothing in this test sets a duration, so the DurationSeconds=900 expected below is a default
  // of the code under test.
  AssumeRoleProvider provider(StsSettings::From(StsConfig()), t.runtime, source,
                              {"arn:aws:iam::123456789012:role/reader", "nightly", "ext/1", std::nullopt});
  Result<Credentials> got = provider.Retrieve();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(transport->requests.size(), 1u);
  const http::Request& r = transport->requests[0];
  EXPECT_EQ(r.url, "https://sts.eu-west-1.amazonaws.com/");
  // The body is compared as one string, which pins the order of the parameters and their escaping
  // as well as their values: ':' is sent as %3A and '/' as %2F, so ext/1 becomes ext%2F1.
  EXPECT_EQ(r.body.value_or(""),
            "Action=AssumeRole&Version=2011-06-15&RoleArn=arn%3Aaws%3Aiam%3A%3A123456789012%3Arole%2Freader"
            "&RoleSessionName=nightly&DurationSeconds=900&ExternalId=ext%2F1");
  // Just the start is compared, because the signed headers and the signature itself come after the
  // scope.
  EXPECT_TRUE(r.header.Get("Authorization")
                  .starts_with("AWS4-HMAC-SHA256 Credential=AKIDSOURCE/20210921/eu-west-1/sts/aws4_request"))
      << r.header.Get("Authorization");
}

TEST(StsTest, WebIdentityReadsTheTokenEveryTimeAndIsNotSigned) {
  // The process id in the name keeps test processes that run at the same time from writing to each
  // other's token file.
  const fs::path token = fs::temp_directory_path() / ("aws-web-token-" + std::to_string(::getpid()));
  auto transport = std::make_shared<ScriptedTransport>();
  TestRuntime t(transport);
  t.now = Clock::from_time_t(1629140000);
  WebIdentityProvider provider(StsSettings::From(StsConfig()), t.runtime,
                               {"arn:aws:iam::123456789012:role/web", "", token.string()});
  // One provider serves both rounds. Had it kept the token of the first round, the second request
  // would still carry first.jwt and the search below would fail.
  for (const char* content : {"first.jwt\n", "second.jwt"}) {
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before Retrieve opens it.
    std::ofstream(token, std::ios::trunc) << content;
    transport->Add(200, Body("sts-AssumeRoleWithWebIdentity-200.xml"));
    ASSERT_TRUE(provider.Retrieve().has_value());
    const http::Request& r = transport->requests.back();
    EXPECT_FALSE(r.header.Has("Authorization"));
    // Sent as the file holds it, line feed included.
    const std::string want =
        content[0] == 'f' ? "WebIdentityToken=first.jwt%0A" : "WebIdentityToken=second.jwt";
    EXPECT_NE(r.body->find(want), std::string::npos) << *r.body;
  }
  // STS answers InvalidIdentityToken for a token it cannot check yet: retried.
  for (int i = 0; i < 3; ++i)
    transport->Add(400, Body("sts-AssumeRoleWithWebIdentity-400-InvalidIdentityToken.xml"));
  // This one call uses up the three answers above, one for each attempt, and the message has to
  // report that count. The token file still holds second.jwt from the loop.
  Result<Credentials> got = provider.Retrieve();
  ASSERT_FALSE(got.has_value());
  // A position of 0 means that the message starts with this text. The service's own code and
  // message come later in it and are looked for separately.
  EXPECT_EQ(
      got.error().Message().find("operation error STS: AssumeRoleWithWebIdentity, exceeded maximum number of "
                                 "attempts, 3, https response error StatusCode: 400"),
      0u)
      << got.error().Message();
  EXPECT_NE(got.error().Message().find("InvalidIdentityToken: No OpenIDConnect provider"), std::string::npos);
  // A failure may quote what the service said, but must not show the token that was sent.
  EXPECT_EQ(got.error().Message().find("second.jwt"), std::string::npos);
  fs::remove(token);

  // The file has just been removed, so the call fails while reading the token. No answer is
  // scripted because no request is expected.
  Result<Credentials> missing = provider.Retrieve();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "failed to read web identity token file: open " + token.string() + ": no such file or directory");
}

// Reading /dev/null succeeds and gives an empty token, so an unreadable token file cannot be the
// reason for the failure. The endpoint cannot be worked out without a region, and the error has to
// come before anything is sent.
TEST(StsTest, NoRegionFailsTheCall) {
  auto transport = std::make_shared<ScriptedTransport>();
  TestRuntime t(transport);
  Config config;
  WebIdentityProvider provider(StsSettings::From(config), t.runtime, {"arn:r", "", "/dev/null"});
  Result<Credentials> got = provider.Retrieve();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(),
            "operation error STS: AssumeRoleWithWebIdentity, failed to resolve service endpoint, endpoint "
            "rule error, "
            "Invalid Configuration: Missing Region");
  EXPECT_TRUE(transport->requests.empty());
}

Config ImdsConfig() {
  Config config;
  config.imds_endpoint = "http://169.254.169.254";
  return config;
}

// Goes with the answers to token requests and tells how many seconds the token lasts. A token
// answer without it is an error, which Failures covers.
const std::vector<std::pair<std::string, std::string>> kTtl = {
    {"X-Aws-Ec2-Metadata-Token-Ttl-Seconds", "300"}};

// One Retrieve makes three requests in a fixed order: a PUT for the token, a GET for the role list
// and a GET for the credentials of a role. The scripted answers have to be added in that same
// order.
TEST(ImdsTest, TokenThenRoleThenCredentials) {
  auto transport = std::make_shared<ScriptedTransport>();
  TestRuntime t(transport);
  ImdsRoleProvider provider(ImdsConfig(), t.runtime);
  transport->Add(200, "TOKEN-1", kTtl);
  // Two roles are listed, and the third request shows that the first line is the one used, without
  // its line feed.
  transport->Add(200, "web-role\nother-role\n");
  transport->Add(200, Body("imds-security-credentials-role.json"));
  Result<Credentials> got = provider.Retrieve();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->access_key_id, "ASIARTEST");
  ASSERT_EQ(transport->requests.size(), 3u);
  EXPECT_EQ(transport->requests[0].method, "PUT");
  EXPECT_EQ(transport->requests[0].url, "http://169.254.169.254/latest/api/token");
  EXPECT_EQ(transport->requests[0].header.Get("X-Aws-Ec2-Metadata-Token-Ttl-Seconds"), "300");
  EXPECT_EQ(transport->requests[1].url, "http://169.254.169.254/latest/meta-data/iam/security-credentials/");
  EXPECT_EQ(transport->requests[2].url,
            "http://169.254.169.254/latest/meta-data/iam/security-credentials/web-role");
  // Starts at 1 because request 0 is the PUT that fetched the token and could not carry it yet.
  for (size_t i = 1; i < 3; ++i)
    EXPECT_EQ(transport->requests[i].header.Get("X-Aws-Ec2-Metadata-Token"), "TOKEN-1");

  // The token is kept until its time is up.
  transport->Add(200, "web-role");
  transport->Add(200, Body("imds-security-credentials-role.json"));
  ASSERT_TRUE(provider.Retrieve().has_value());
  // Three requests from the first call and two from this one. The role list and the credentials
  // are asked for again, but there is no second PUT, so the token was reused.
  EXPECT_EQ(transport->requests.size(), 5u);
  // One second past the token's 300, so the next call has to begin with a PUT. That is the sixth
  // request, at index 5, and the GET after it carries the new token.
  t.now += std::chrono::seconds(301);
  transport->Add(200, "TOKEN-2", kTtl);
  transport->Add(200, "web-role");
  transport->Add(200, Body("imds-security-credentials-role.json"));
  ASSERT_TRUE(provider.Retrieve().has_value());
  EXPECT_EQ(transport->requests[5].method, "PUT");
  EXPECT_EQ(transport->requests[6].header.Get("X-Aws-Ec2-Metadata-Token"), "TOKEN-2");
}

TEST(ImdsTest, Failures) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> answers;  // status 0: the token answer lacks its TTL header
    bool v1_disabled;
    std::string want;              // empty: success
    // PUTs are left out, so an empty list means that the provider stopped before its first GET.
    std::vector<bool> token_sent;  // per GET
  };
  const std::string creds = Body("imds-security-credentials-role.json");
  // Answers are used up one per request. In the stale token case the sequence is PUT gives OLD,
  // GET gives 401, PUT gives NEW, GET gives the role list and GET gives the credentials. That
  // makes three GETs, each with a token, hence three times true. In the first case the refused PUT
  // is followed by two GETs without one.
  const std::vector<Case> cases = {
      {"tokens refused (403): requests go without",
       {{403, ""}, {200, "r"}, {200, creds}},
       false,
       "",
       {false, false}},
      {"tokens refused, and IMDSv1 forbidden",
       {{405, ""}},
       true,
       "no EC2 IMDS role found, "
       "operation error ec2imds: GetToken, http response error StatusCode: 405",
       {}},
      {"a bad token request is not a refusal",
       {{400, ""}},
       false,
       "no EC2 IMDS role found, "
       "operation error ec2imds: GetToken, http response error StatusCode: 400",
       {}},
      {"a token answer without its TTL",
       {{0, "TOKEN"}},
       false,
       "no EC2 IMDS role found, "
       "operation error ec2imds: GetToken, unable to parse API token",
       {}},
      {"no role attached",
       {{200, "TOKEN"}, {404, ""}},
       false,
       "no EC2 IMDS role found, operation error ec2imds: GetMetadata, http response error StatusCode: 404",
       {true}},
      {"an empty role list",
       {{200, "TOKEN"}, {200, ""}},
       false,
       "unexpected empty EC2 IMDS role list",
       {true}},
      {"a stale token is replaced once",
       {{200, "OLD"}, {401, ""}, {200, "NEW"}, {200, "r"}, {200, creds}},
       false,
       "",
       {true, true, true}},
      {"credentials that did not come",
       {{200, "T"}, {200, "r"}, {200, R"({"Code":"AssumeRoleUnauthorizedAccess"})"}},
       false,
       R"(failed to get EC2 IMDS role credentials, the metadata service answered with Code "AssumeRoleUnauthorizedAccess")",
       {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transport = std::make_shared<ScriptedTransport>();
    TestRuntime t(transport);
    for (const auto& [status, body] : c.answers) {
      // 0 is a marker of this table and not sent as a status: the answer goes out as a 200 with no
      // headers.
      if (status == 0) {
        transport->Add(200, body);
      } else {
        // A 200 gets the TTL header when its body is neither empty nor JSON. That is meant for the
        // token answers. The role list "r" gets it too, although TokenThenRoleThenCredentials
        // shows that a list works without it.
        transport->Add(status, body,
                       body.empty() || body[0] == '{' || status != 200
                           ? std::vector<std::pair<std::string, std::string>>{}
                           : kTtl);
      }
    }
    Config config = ImdsConfig();
    config.imds_v1_disabled = c.v1_disabled;
    ImdsRoleProvider provider(config, t.runtime);
    Result<Credentials> got = provider.Retrieve();
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().Message();
    } else {
      // A failed ASSERT leaves the whole test function, so the cases after this one would not run.
      // The EXPECT checks let the loop go on.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.want);
    }
    std::vector<bool> token_sent;
    for (const http::Request& r : transport->requests) {
      if (r.method == "GET") token_sent.push_back(r.header.Has("X-Aws-Ec2-Metadata-Token"));
    }
    EXPECT_EQ(token_sent, c.token_sent);
  }
}

// Where the system clock counts nanoseconds in 64 bits it ends in the year 2262, so a date in 4042
// does not fit. Converting it unchecked could wrap round to a time in the past.
TEST(ImdsTest, AnExpiryPastTheClocksRangeIsClamped) {
  Result<Credentials> got = ParseImdsCredentials(
      R"({"Code":"Success","AccessKeyId":"A","SecretAccessKey":"S","Token":"T","Expiration":"4042-09-21T04:16:53Z"})");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->expires, Clock::time_point::max());
  // The cache has to take the clamped expiry as far ahead. Had it wrapped into the past, Get would
  // refuse the credentials as expired.
  CredentialsCache cache(std::make_unique<StaticProvider>(*got), [] { return Clock::now(); });
  EXPECT_TRUE(cache.Get().has_value());
}

// The endpoint is configured as in the other tests, so the flag alone has to stop the request. The
// error names the environment variable, which tells the user what to look at.
TEST(ImdsTest, DisabledSendsNothing) {
  auto transport = std::make_shared<ScriptedTransport>();
  TestRuntime t(transport);
  Config config = ImdsConfig();
  config.imds_disabled = true;
  ImdsRoleProvider provider(config, t.runtime);
  Result<Credentials> got = provider.Retrieve();
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().Message().find("AWS_EC2_METADATA_DISABLED"), std::string::npos);
  EXPECT_TRUE(transport->requests.empty());
}

TEST(ContainerTest, TokenFromFileReadEachTimeAndTooManyRequestsRetried) {
  const fs::path token = fs::temp_directory_path() / ("aws-container-token-" + std::to_string(::getpid()));
  auto transport = std::make_shared<ScriptedTransport>();
  TestRuntime t(transport);
  // Both variables are set on purpose: the header checked below holds the file's content, so the
  // file wins over the variable.
  Environment env({{"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", token.string()},
                   {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "from-variable"}});
  ContainerProvider provider("http://169.254.170.23/v1/credentials", env, t.runtime, 3);
  std::ofstream(token, std::ios::trunc) << "token-one";
  // Both answers belong to the one Retrieve below: the 429 is tried again within the call and the
  // 200 ends it.
  transport->Add(429, R"({"code":"TooManyRequests","message":"slow down"})");
  transport->Add(200, Body("ecs-container-credentials.json"));
  Result<Credentials> got = provider.Retrieve();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->account_id, "012345678901");
  EXPECT_EQ(transport->requests[0].header.Get("Authorization"), "token-one");
  EXPECT_EQ(transport->requests[0].header.Get("Accept"), "application/json");

  std::ofstream(token, std::ios::trunc) << "token-two";
  // A single answer is enough, because a 403 is not tried again. The total of three requests
  // checked at the end confirms it.
  transport->Add(403, R"({"code":"AccessDenied","message":"token expired"})");
  got = provider.Retrieve();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(),
            "failed to load credentials from the container credentials endpoint, operation error container "
            "credentials: GetCredentials, https response error StatusCode: 403, RequestID: , api error "
            "AccessDenied: token expired");
  EXPECT_EQ(transport->requests.back().header.Get("Authorization"), "token-two");

  // A line break inside a header value would end that header and begin another, so this token has
  // to be refused before a request is made. The error must not show it either.
  std::ofstream(token, std::ios::trunc) << "token\r\nX-Injected: 1";
  got = provider.Retrieve();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message().find("token\r"), std::string::npos);
  // Two requests from the first call, one from the second and none from the third.
  EXPECT_EQ(transport->requests.size(), 3u);
  fs::remove(token);
}

// The commands use quoting, ';' and exit, so they depend on being run by a shell. The failing
// program prints a JSON object and then exits with 3: its status has to be reported, and not the
// missing Version in its output.
TEST(ProcessTest, RunsTheCommandAndReadsItsOutput) {
  struct Case {
    const char* name;
    std::string command;
    std::string want_key;  // empty: an error
    std::string want_error;
  };
  const std::vector<Case> cases = {
      {"keys without expiry",
       R"(printf '{"Version":1,"AccessKeyId":"AKPROC","SecretAccessKey":"proc-secret"}')", "AKPROC", ""},
      {"temporary keys",
       R"(echo '{"Version": 1, "AccessKeyId": "AKTEMP", "SecretAccessKey": "s", "SessionToken": "t", "Expiration": "2030-01-01T00:00:00Z"}')",
       "AKTEMP", ""},
      {"a failing program", "echo '{}'; exit 3", "", "credential_process of profile p: exit status 3"},
      {"the wrong version", R"(echo '{"Version":2,"AccessKeyId":"A","SecretAccessKey":"proc-secret"}')", "",
       "credential_process of profile p: the output's Version is 2, not 1"},
      {"not JSON, and the output stays hidden", "echo proc-secret", "", ""},
      {"no secret", R"(echo '{"Version":1,"AccessKeyId":"A"}')", "",
       "credential_process of profile p: the document has no SecretAccessKey"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessProvider provider("p", c.command);
    Result<Credentials> got = provider.Retrieve();
    if (!c.want_key.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(got->access_key_id, c.want_key);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    // Checked for every failing case, but it matters for those whose command prints proc-secret,
    // namely the wrong version and the output that is not JSON.
    EXPECT_EQ(got.error().Message().find("proc-secret"), std::string::npos) << got.error().Message();
    // The case that is not JSON leaves want_error empty, so its wording is not pinned and just the
    // hiding of the output is tested.
    if (!c.want_error.empty()) {
      EXPECT_EQ(got.error().Message(), c.want_error);
    }
  }
}

}  // namespace
}  // namespace platform::aws
