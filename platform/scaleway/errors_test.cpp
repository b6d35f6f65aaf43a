/*
 * Checks the exact text and the code that ResponseError makes of API answers. ErrorFor builds a
 * response by hand and passes it on with a fixed method and URL, and Expected puts the same two
 * before the text of a case, so a case states only what follows them. The bodies come from one
 * fixture with many cases, from fixtures of one body each, and from literals in the code.
 */
#include "platform/scaleway/errors.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>
#include <vector>

#include "platform/scaleway/test_transport.h"

namespace platform::scaleway {
namespace {

constexpr char kURL[] = "https://api.scaleway.com/instance/v1/zones/fr-par-1/servers";

// A status without a phrase here gets an empty reason, which leaves the number alone in the error:
// the 502 and 500 cases below expect just "502" and "500".
std::string Reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 423: return "Locked";
    case 429: return "Too Many Requests";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

// An empty content_type leaves the header out instead of adding it with no value. The method and
// URL must stay the ones that Expected writes.
Error ErrorFor(int status, std::string body, const std::string& content_type = "application/json") {
  http::Response response;
  response.proto = "HTTP/1.1";
  response.status_code = status;
  response.reason = Reason(status);
  if (!content_type.empty()) response.header.Add("Content-Type", content_type);
  response.body = std::move(body);
  return ResponseError("GET", kURL, response);
}

std::string Expected(std::string_view rest) { return std::string("GET ") + kURL + ": " + std::string(rest); }

// The error bodies that the JavaScript SDK's tests feed its parser, in order.
TEST(ResponseError, BodiesOfEveryType) {
  const std::string fixture = Fixture("error-bodies.json");
  ASSERT_FALSE(fixture.empty());
  // Matched to the fixture's cases by position, so a body added there needs its text at the same
  // index here. Parts that a body lacks drop out with their separators: one rate limit gives
  // "limit 3 per 60s; reset in 13s", the next only "limit 5".
  const std::vector<std::string> expected = {
      "404 Not Found",
      "409 Conflict: conflict: Group is in use. You cannot delete it.",
      // A number as an argument name: the details do not decode, the type stays.
      "400 Bad Request: invalid_arguments",
      "404 Not Found: not_found: instance_server f974feac-abae-4365-b988-8ec7d1cec10d",
      "423 Locked: locked: instance_server f974feac-abae-4365-b988-8ec7d1cec10d",
      "503 Service Unavailable: permissions_denied: read instance_volume, read",
      "401 Unauthorized: denied_authentication: invalid JWT format or empty value",
      "401 Unauthorized: denied_authentication: API key does not exist",
      "401 Unauthorized: denied_authentication: JWT is expired",
      "401 Unauthorized: denied_authentication: access is denied to credential",
      "409 Conflict: transient_state: instance_server f974feac-abae-4365-b988-8ec7d1cec10d is starting",
      std::string("429 Too Many Requests: too_many_requests: You are limited to 3 requests per hour to reset "
                  "your password; limit 3 per 60s; reset in 13s"),
      "429 Too Many Requests: too_many_requests: You are limited to 5 requests per day; limit 5",
      "429 Too Many Requests: too_many_requests",
      "429 Too Many Requests: too_many_requests: reset at 2022-05-23T15:00:00.01Z",
  };
  // The parser owns the memory that document and cases point into, so it has to outlive the loop.
  simdjson::dom::parser parser;
  simdjson::dom::element document;
  ASSERT_EQ(parser.parse(fixture).get(document), simdjson::SUCCESS);
  simdjson::dom::array cases;
  ASSERT_EQ(document["cases"].get(cases), simdjson::SUCCESS);
  // The loop indexes expected by case, so a longer fixture must stop the test here before it reads
  // past the end.
  ASSERT_EQ(cases.size(), expected.size());
  size_t i = 0;
  for (simdjson::dom::element c : cases) {
    const int64_t status = c["status"].get_int64().value();
    // Written back to JSON text because ResponseError takes the body as a string and parses it
    // itself.
    const std::string body = simdjson::minify(c["body"]);
    SCOPED_TRACE(body);
    const Error err = ErrorFor(static_cast<int>(status), body);
    EXPECT_EQ(err.Message(), Expected(expected[i]));
    EXPECT_EQ(err.Code(), status);
    ++i;
  }
}

TEST(ResponseError, RecordedAnswers) {
  struct Case {
    const char* file;
    int status;
    const char* text;
  };
  // In the last case each detail reads as the argument, "is required" and its help text, and the
  // three are joined with "; " into one line.
  const Case cases[] = {
      {"error-403-permissions-denied.json", 403,
       "403 Forbidden: permissions_denied: insufficient permissions: read snapshot"},
      {"error-404-not-found.json", 404,
       "404 Not Found: not_found: resource is not found: instance_server "
       "32aea2b9-ca7d-4453-88e7-a1c21917b3b3"},
      {"error-400-invalid-arguments.json", 400,
       "400 Bad Request: invalid_arguments: invalid argument(s): commercial_type is required: required key "
       "not "
       "provided; image is required: required key not provided; volumes is required: required key not "
       "provided"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string body = Fixture(c.file);
    // An empty body still gives an error, with the status alone, so an empty fixture is caught
    // here and not as a puzzling mismatch below.
    ASSERT_FALSE(body.empty());
    const Error err = ErrorFor(c.status, body);
    EXPECT_EQ(err.Message(), Expected(c.text));
    EXPECT_EQ(err.Code(), c.status);
  }
}

TEST(ResponseError, OtherBodies) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    // Empty for no header. The JSON error sent that way still expects its message in the text, so
    // reading the body does not hinge on the header.
    std::string content_type;
    const char* text;
  };
  // The quota entry with both numbers reads "instances has 10 of a quota of 10", the one with only
  // a resource just "ips". The fields of the legacy error come out sorted, name before tags,
  // though the body has them the other way round. A reason without wording of its own is shown as
  // it came, as in "y is invalid (new_reason)".
  const Case cases[] = {
      {"quotas", 403,
       R"json({"type":"quotas_exceeded","message":"quota(s) exceeded for this resource",
           "details":[{"resource":"instances","quota":10,"current":10},{"resource":"ips"}]})json",
       "application/json",
       "403 Forbidden: quotas_exceeded: quota(s) exceeded for this resource: instances has 10 of a quota of "
       "10; ips"},
      {"precondition", 412,
       R"({"type":"precondition_failed","message":"precondition failed","precondition":"resource_still_in_use",
           "help_message":"detach it first"})",
       "application/json",
       "412 Precondition Failed: precondition_failed: precondition failed: resource_still_in_use: detach it "
       "first"},
      {"legacy invalid request", 400,
       R"({"type":"invalid_request_error","message":"Validation Error",
           "fields":{"tags":["not a list","too long"],"name":["required"]}})",
       "application/json",
       "400 Bad Request: invalid_request_error: Validation Error: name: required; tags: not a list, too "
       "long"},
      {"legacy unknown resource", 404, R"({"type":"unknown_resource","message":"\"abc\" not found"})",
       "application/json", "404 Not Found: unknown_resource: \"abc\" not found"},
      {"reasons of invalid arguments", 400,
       R"json({"type":"invalid_arguments","message":"invalid argument(s)","details":[
           {"argument_name":"per_page","reason":"constraint","help_message":"must be at most 100"},
           {"argument_name":"order","reason":"format"},{"argument_name":"x","reason":"unknown"},
           {"argument_name":"y","reason":"new_reason"}]})json",
       "application/json",
       "400 Bad Request: invalid_arguments: invalid argument(s): per_page does not respect a constraint: "
       "must be at "
       "most 100; order has a wrong format; x is not a known argument; y is invalid (new_reason)"},
      {"a gateway's page", 502, "<html><body>Bad Gateway</body></html>", "text/html", "502"},
      {"JSON that is not an error", 500, "[1,2]", "application/json", "500"},
      {"a JSON error without its type", 404, R"({"message":"no such route"})", "",
       "404 Not Found: no such route"},
      {"empty", 503, "", "", "503 Service Unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Error err = ErrorFor(c.status, c.body, c.content_type);
    EXPECT_EQ(err.Message(), Expected(c.text));
    EXPECT_EQ(err.Code(), c.status);
  }
}

}  // namespace
}  // namespace platform::scaleway
