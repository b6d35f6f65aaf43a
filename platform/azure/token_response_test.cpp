/*
 * Checks how token answers are read and how failed ones are described, with short JSON texts
 * written in the tests and with fixture files. Fixture loads a file, and RecordedBody takes the
 * status and the body out of a recorded exchange. Most checks run over tables of cases, where
 * SCOPED_TRACE names the row that failed.
 */
#include "platform/azure/token_response.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform::azure {
namespace {

// 1700000000 is 2023-11-14T22:13:20Z, so the 1700007200 used below is 7200 seconds later,
// 2023-11-15T00:13:20Z.
const Clock::time_point kReceived = Clock::from_time_t(1'700'000'000);

std::string Fixture(const std::string& name) {
  const char* root =
      std::getenv("TARNWATCH_TEST_FIXTURES");  // NOLINT(concurrency-mt-unsafe): tests read it once
  std::ifstream in(std::string(root != nullptr ? root : "tests/fixtures") + "/azure/identity/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that cannot be opened reads as an empty text. This check names the file, where
  // otherwise only a later parse failure would show.
  EXPECT_FALSE(text.str().empty()) << name;
  return text.str();
}

// The answer body of a recorded exchange.
std::string RecordedBody(const std::string& name, int& status) {
  simdjson::dom::parser parser;
  // simdjson may read past the end of its input, so the text is held with the padding it needs.
  const simdjson::padded_string text(Fixture(name));
  simdjson::dom::element doc = parser.parse(text);
  status = static_cast<int>(int64_t(doc["StatusCode"]));
  // minify writes the nested element back as JSON text, the form in which the functions under test
  // take a body. The string also outlives the parser, whose memory the element points into.
  return simdjson::minify(doc["ResponseBody"]);
}

// Sets what DescribeTokenError draws on, the status and the body; the other members of the
// response keep their defaults.
http::Response Answer(int status, std::string reason, std::string body) {
  http::Response r;
  r.status_code = status;
  r.reason = std::move(reason);
  r.body = std::move(body);
  return r;
}

TEST(ParseTokenResponse, ExpiryFromAnyOfItsForms) {
  using std::chrono::seconds;
  struct Case {
    std::string name;
    std::string body;
    Clock::time_point expires_on;
    // Empty when the answer must give no refresh time.
    std::optional<Clock::time_point> refresh_on;
  };
  const std::vector<Case> cases = {
      {"documented answer", Fixture("client-credentials-token-response.json"), kReceived + seconds(3599), {}},
      {"expires_in as text", R"({"access_token":"t","expires_in":"3599"})", kReceived + seconds(3599), {}},
      {"expires_in as a fraction",
       R"({"access_token":"t","expires_in":3599.7})",
       kReceived + seconds(3599),
       {}},
      {"expires_on wins over expires_in",
       R"({"access_token":"t","expires_in":60,"expires_on":1700007200})",
       Clock::from_time_t(1'700'007'200),
       {}},
      {"expires_on as text",
       R"({"access_token":"t","expires_on":"1700007200"})",
       Clock::from_time_t(1'700'007'200),
       {}},
      {"expires_on as a time",
       R"({"access_token":"t","expires_on":"2023-11-15T00:13:20Z"})",
       Clock::from_time_t(1'700'007'200),
       {}},
      {"refresh_in", R"({"access_token":"t","expires_in":7200,"refresh_in":"3600"})",
       kReceived + seconds(7200), kReceived + seconds(3600)},
      {"null members are absent",
       R"({"access_token":"t","expires_in":60,"expires_on":null,"refresh_in":null})",
       kReceived + seconds(60),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<AccessToken> token = ParseTokenResponse(c.body, kReceived);
    // ASSERT, because the checks after it dereference the result.
    ASSERT_TRUE(token) << token.error().Message();
    EXPECT_EQ(token->expires_on, c.expires_on);
    EXPECT_EQ(token->refresh_on, c.refresh_on);
  }
  // The recorded answer must expire 3599 seconds after kReceived: the time passed in counts, not
  // the time of the recording.
  int status = 0;
  Result<AccessToken> recorded = ParseTokenResponse(
      RecordedBody("EnvironmentCredential_ClientSecret.token-200.excerpt.json", status), kReceived);
  ASSERT_TRUE(recorded);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(recorded->token, "redacted");
  EXPECT_EQ(recorded->expires_on, kReceived + std::chrono::seconds(3599));
}

TEST(ParseTokenResponse, RefusesIncompleteAnswersWithoutShowingThem) {
  struct Case {
    std::string body;
    std::string error;
  };
  // The messages are compared whole, so a token leaking into one fails its row. The last row is
  // refused while decoding, by the mismatch that DecodeValue reports for a boolean; the rows
  // before it decode and fail in the checks that follow.
  const std::vector<Case> cases = {
      {R"({"token_type":"Bearer","expires_in":3599})", "invalid token response: it holds no access_token"},
      {R"({"access_token":"","expires_in":3599})", "invalid token response: it holds no access_token"},
      {R"({"access_token":"SECRET-TOKEN"})",
       "invalid token response: it gives neither expires_in nor expires_on"},
      {R"({"access_token":"SECRET-TOKEN","expires_in":"soon"})",
       "invalid token response: expires_in is not a number of seconds"},
      {R"({"access_token":"SECRET-TOKEN","expires_on":"tomorrow"})",
       "invalid token response: expires_on is neither seconds since 1970 nor a time"},
      {R"({"access_token":"SECRET-TOKEN","expires_in":3599,"refresh_in":"x"})",
       "invalid token response: refresh_in is not a number of seconds"},
      {R"({"access_token":"SECRET-TOKEN","expires_in":true})",
       "invalid token response: json: cannot unmarshal bool into field expires_in of type number or numeric "
       "string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Result<AccessToken> token = ParseTokenResponse(c.body, kReceived);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().Message(), c.error);
  }
  // The text ends after the comma, so it is not valid JSON. The wording of the syntax error is
  // left open here; what matters is that it does not quote the token.
  Result<AccessToken> broken = ParseTokenResponse(R"({"access_token":"SECRET-TOKEN",)", kReceived);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message().find("SECRET-TOKEN"), std::string::npos) << broken.error().Message();
}

TEST(DescribeTokenError, CodeAndFirstLineOfTheDescription) {
  int status = 0;
  const std::string recorded =
      RecordedBody("EnvironmentCredential_InvalidClientSecret.token-401.excerpt.json", status);
  EXPECT_EQ(status, 401);
  struct Case {
    std::string name;
    http::Response response;
    std::string text;
  };
  // An empty reason leaves just the code as the status, as in "400: invalid_grant: first". In that
  // row the raw string holds the JSON escape \n, which decoding turns into a real line feed before
  // the text is cut there.
  const std::vector<Case> cases = {
      {"recorded 401", Answer(401, "Unauthorized", recorded),
       "401 Unauthorized: invalid_client: AADSTS7000215: Invalid client secret is provided."},
      {"documented 400", Answer(400, "Bad Request", Fixture("client-credentials-error-response-400.json")),
       "400 Bad Request: invalid_scope: AADSTS70011: The provided value for the input parameter 'scope' is "
       "not valid. "
       "The scope https://foo.microsoft.com/.default is not valid."},
      {"bare line feeds", Answer(400, "", R"({"error":"invalid_grant","error_description":"first\nsecond"})"),
       "400: invalid_grant: first"},
      {"no description", Answer(401, "Unauthorized", R"({"error":"invalid_client"})"),
       "401 Unauthorized: invalid_client"},
      {"not JSON", Answer(502, "Bad Gateway", "<html>proxy</html>"), "502 Bad Gateway"},
      {"empty body", Answer(503, "Service Unavailable", ""), "503 Service Unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DescribeTokenError(c.response), c.text);
  }
}

}  // namespace
}  // namespace platform::azure
