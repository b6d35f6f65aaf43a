/*
 * Tests how a client is built from settings, how queries are encoded, and what goes out and comes
 * back in a request. Each client is made through Harness, whose scripted transport takes the place
 * of the network: a test queues answers, calls Get and then reads the recorded requests. An answer
 * must be queued before the call that consumes it. The settings checks start from a complete valid
 * profile and change it, so an expected error can be traced to that change. Further tests watch
 * that the secret key stays out of error texts.
 */
#include "platform/scaleway/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scaleway/test_transport.h"
#include "tests/support/test_support.h"

namespace platform::scaleway {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Has the form that IsAccessKey asks for: SCW and 17 characters, 20 in all.
constexpr char kAccessKey[] = "SCW0123456789ABCDEFG";
constexpr char kSecretKey[] = "0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1";
constexpr char kProjectID[] = "7c499ed1-0331-4425-83aa-29b5824753e4";

// A client over a script, from a profile and any further options.
struct Harness {
  // Shared with the client, so a test can still queue answers and read requests through it after
  // the client is made.
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();

  // Each call gives a new client, but all clients of one Harness share its transport, and so its
  // queued answers and its recorded requests.
  Result<std::shared_ptr<Client>> Make(Profile profile, std::vector<ClientOption> more = {}) {
    std::vector<ClientOption> options = {WithProfile(std::move(profile))};
    for (ClientOption& option : more) options.push_back(std::move(option));
    // Comes last, so it wins over a transport that an option in more might set, and NewClient has
    // no need to build a real one.
    options.push_back(WithTransport(transport));
    return NewClient(options);
  }
};

// Holds just the two keys, which is enough to pass the checks and to send a token; the other
// settings keep their defaults.
Profile FullProfile() {
  Profile p;
  p.access_key = kAccessKey;
  p.secret_key = kSecretKey;
  return p;
}

TEST(NewClient, ChecksSettingsInOrder) {
  // The order and the content must be those of KnownZoneList, whose text CheckSettings puts at the
  // end of the zone error.
  const std::string zones =
      "fr-par-1, fr-par-2, fr-par-3, nl-ams-1, nl-ams-2, nl-ams-3, pl-waw-1, pl-waw-2, pl-waw-3, it-mil-1";
  struct Case {
    const char* what;
    std::function<void(Profile&)> change;
    // Compared whole, not by substring, so a change of wording in the checks shows up here.
    std::string error;  // "" for none
  };
  // Cases with two bad values pin the order of the checks: the error expected is that of the value
  // checked first.
  const std::vector<Case> cases = {
      {"full credential", [](Profile&) {}, ""},
      {"access key alone is not checked",
       [](Profile& p) {
         // Passes although malformed, because CheckCredential returns before it looks at the
         // access key when no secret key is set.
         p.access_key = "nonsense";
         p.secret_key.reset();
       },
       ""},
      {"nothing at all", [](Profile& p) { p = Profile(); }, ""},
      {"secret key without access key", [](Profile& p) { p.access_key.reset(); },
       "access key cannot be empty"},
      {"empty access key", [](Profile& p) { p.access_key = ""; }, "access key cannot be empty"},
      {"short access key", [](Profile& p) { p.access_key = "SCWXX"; },
       "invalid access key format, expected SCWXXXXXXXXXXXXXXXXX format"},
      {"lower-case access key", [](Profile& p) { p.access_key = "SCW0123456789abcdefg"; },
       "invalid access key format, expected SCWXXXXXXXXXXXXXXXXX format"},
      // The keys swapped by mistake: the secret key must not be shown.
      {"secret key given as access key", [](Profile& p) { p.access_key = *p.secret_key; },
       "invalid access key format, expected SCWXXXXXXXXXXXXXXXXX format"},
      {"empty secret key", [](Profile& p) { p.secret_key = ""; }, "secret key cannot be empty"},
      {"secret key not a UUID", [](Profile& p) { p.secret_key = "0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0fZ"; },
       "invalid secret key format, expected a UUID"},
      {"upper-case UUIDs pass",
       [](Profile& p) {
         // IsUUID takes hex digits in either case, unlike IsAccessKey, which refuses lower-case
         // letters.
         p.secret_key = "0F1E2D3C-4B5A-6978-8A9B-ACBDCEDFE0F1";
         p.default_project_id = "7C499ED1-0331-4425-83AA-29B5824753E4";
       },
       ""},
      {"credential before the rest",
       [](Profile& p) {
         // Both values are invalid; the secret key is reported, since CheckCredential runs before
         // the zone check.
         p.secret_key = "x";
         p.default_zone = "x";
       },
       "invalid secret key format, expected a UUID"},
      {"empty organization", [](Profile& p) { p.default_organization_id = ""; },
       "default organization ID cannot be empty"},
      {"bad organization", [](Profile& p) { p.default_organization_id = "org"; },
       "invalid default organization ID format 'org', expected a UUID"},
      {"organization before project",
       [](Profile& p) {
         p.default_organization_id = "org";
         p.default_project_id = "";
       },
       "invalid default organization ID format 'org', expected a UUID"},
      {"empty project", [](Profile& p) { p.default_project_id = ""; }, "default project ID cannot be empty"},
      {"bad project", [](Profile& p) { p.default_project_id = "my-project"; },
       "invalid default project ID format 'my-project', expected a UUID"},
      {"empty region", [](Profile& p) { p.default_region = ""; }, "default region cannot be empty"},
      {"legacy region", [](Profile& p) { p.default_region = "par1"; },
       "invalid default region format 'par1', available regions are: fr-par, nl-ams, pl-waw, it-mil"},
      {"unknown but well-formed region", [](Profile& p) { p.default_region = "xx-abcdefg"; }, ""},
      {"empty zone", [](Profile& p) { p.default_zone = ""; }, "default zone cannot be empty"},
      {"city as zone", [](Profile& p) { p.default_zone = "paris"; },
       "invalid default zone format 'paris', available zones are: " + zones},
      {"legacy zone", [](Profile& p) { p.default_zone = "par1"; },
       "invalid default zone format 'par1', available zones are: " + zones},
      {"region as zone", [](Profile& p) { p.default_zone = "fr-par"; },
       "invalid default zone format 'fr-par', available zones are: " + zones},
      {"unknown but well-formed zone", [](Profile& p) { p.default_zone = "de-fra-12"; }, ""},
      {"region before zone",
       [](Profile& p) {
         // Neither has a valid form, and the region error wins because the region is checked
         // before the zone.
         p.default_region = "x";
         p.default_zone = "y";
       },
       "invalid default region format 'x', available regions are: fr-par, nl-ams, pl-waw, it-mil"},
      {"user agent too long", [](Profile& p) { p.user_agent = std::string(513, 'a'); },
       "invalid user agent: longer than 512 bytes"},
      {"user agent of 512 bytes", [](Profile& p) { p.user_agent = std::string(512, 'a'); }, ""},
      {"user agent not UTF-8", [](Profile& p) { p.user_agent = "agent\xff"; },
       "invalid user agent: not valid UTF-8"},
      {"user agent with a line feed", [](Profile& p) { p.user_agent = "agent\n1"; },
       "invalid user agent: only printable ASCII characters are allowed"},
      {"user agent with accents", [](Profile& p) { p.user_agent = "caf\xc3\xa9"; },
       "invalid user agent: only printable ASCII characters are allowed"},
      {"empty API URL", [](Profile& p) { p.api_url = ""; }, "API URL cannot be empty"},
      {"API URL with a trailing slash", [](Profile& p) { p.api_url = "https://api.scaleway.com/"; },
       "invalid API URL 'https://api.scaleway.com/', expected no trailing slash"},
      {"API URL without a scheme", [](Profile& p) { p.api_url = "api.scaleway.com"; }, ""},
      {"API URL with a port and path", [](Profile& p) { p.api_url = "http://127.0.0.1:8080/scw"; }, ""},
      {"API URL starting with a colon", [](Profile& p) { p.api_url = ":8080"; },
       "invalid API URL ':8080': missing protocol scheme"},
      {"API URL with a bad port", [](Profile& p) { p.api_url = "https://api.scaleway.com:https"; },
       "invalid API URL 'https://api.scaleway.com:https': invalid port after host"},
      {"API URL with a space in the host", [](Profile& p) { p.api_url = "https://api scaleway.com"; },
       "invalid API URL 'https://api scaleway.com': invalid character in host name"},
      {"API URL with a bad escape", [](Profile& p) { p.api_url = "https://api.scaleway.com/%zz"; },
       "invalid API URL 'https://api.scaleway.com/%zz': invalid URL escape in path"},
      {"API URL with a tab", [](Profile& p) { p.api_url = "https://api.scaleway.com\t"; },
       "invalid API URL \"https://api.scaleway.com\\x09\": invalid control character in URL"},
      {"API URL with an unclosed IPv6 host", [](Profile& p) { p.api_url = "https://[::1"; },
       "invalid API URL 'https://[::1': missing ']' in host"},
      {"API URL with a colon in the first segment", [](Profile& p) { p.api_url = "1a:b"; },
       "invalid API URL '1a:b': first path segment in URL cannot contain colon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh profile for each case, so no change carries over to the next one.
    Profile profile = FullProfile();
    c.change(profile);
    Harness h;
    Result<std::shared_ptr<Client>> client = h.Make(profile);
    if (c.error.empty()) {
      EXPECT_TRUE(client.has_value()) << client.error().Message();
    } else {
      // Ends the whole test, as error() below needs a failed result; SCOPED_TRACE names the case.
      ASSERT_FALSE(client.has_value());
      EXPECT_EQ(client.error().Message(), c.error);
    }
  }
}

TEST(NewClient, NoMessageShowsTheSecretKey) {
  // Three ways to miss the UUID form: plain text, a UUID one digit short, and a text in the form
  // of an access key. The access key of FullProfile is valid, so the check gets as far as the
  // secret key.
  for (const char* secret :
       {"not-a-uuid-at-all", "0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f", "SCW0123456789ABCDEFG"}) {
    Profile profile = FullProfile();
    profile.secret_key = secret;
    Harness h;
    Result<std::shared_ptr<Client>> client = h.Make(profile);
    ASSERT_FALSE(client.has_value());
    EXPECT_THAT(client.error().Message(), Not(HasSubstr(secret)));
  }
}

TEST(NewClient, OptionsApplyInOrder) {
  Profile first = FullProfile();
  first.default_project_id = kProjectID;
  first.default_zone = "fr-par-1";
  first.default_region = "fr-par";
  // Holds a zone and nothing else, so applying it must leave the keys, project and region of first
  // alone.
  Profile second;
  second.default_zone = "nl-ams-1";
  Harness h;
  // The settings pass through first, second and WithDefaultProjectID in turn: the zone ends as
  // nl-ams-1, the region stays fr-par and the project is the one given last.
  Result<std::shared_ptr<Client>> client =
      h.Make(first, {WithProfile(second), WithDefaultProjectID("6170692e-7363-616c-6577-61792e636f6e")});
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  EXPECT_EQ((*client)->DefaultZone(), "nl-ams-1");
  EXPECT_EQ((*client)->DefaultRegion(), "fr-par");
  EXPECT_EQ((*client)->DefaultProjectID(), "6170692e-7363-616c-6577-61792e636f6e");
  EXPECT_FALSE((*client)->DefaultOrganizationID());

  // A later profile with an access key alone drops the earlier secret key.
  Profile access_only;
  access_only.access_key = "SCWAAAAAAAAAAAAAAAAA";
  client = h.Make(FullProfile(), {WithProfile(access_only)});
  ASSERT_TRUE(client.has_value());
  h.transport->AddJSON("{}");
  ASSERT_TRUE((*client)->Get("/x", {}).has_value());
  // The first client sent nothing, so back() is the request of the second one.
  EXPECT_FALSE(h.transport->requests.back().header.Has("X-Auth-Token"));
}

TEST(NewClient, InsecureWritesOneWarningLine) {
  for (bool insecure : {false, true}) {
    SCOPED_TRACE(insecure);
    Profile profile = FullProfile();
    profile.insecure = insecure;
    Harness h;
    std::string written;
    {
      // Both streams are captured from before the client is made until after a failed request, so
      // output from either step would be caught. The captures end with the block, ahead of the
      // comparison.
      testsupport::CaptureFd err(2);
      testsupport::CaptureFd out(1);
      Result<std::shared_ptr<Client>> client = h.Make(profile);
      ASSERT_TRUE(client.has_value());
      // A 500 makes Get fail, and that error must be returned without being printed.
      h.transport->Add(500, "oops");
      EXPECT_FALSE((*client)->Get("/x", {}).has_value());
      written = err.Text() + out.Text();
    }
    const std::string line =
        "warning: TLS certificates of the Scaleway API are not verified (insecure is set)\n";
    // The comparison is exact, so a second warning fails, and so does one without insecure.
    EXPECT_EQ(written, insecure ? line : "");
  }
}

TEST(EncodeQuery, AsGoURLValues) {
  struct Case {
    Query query;
    std::string encoded;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"state", "running"}}, "state=running"},
      // Sorted by key; equal keys keep their order.
      {{{"tags", "b"}, {"page", "2"}, {"tags", "a"}, {"project", "p"}}, "page=2&project=p&tags=b&tags=a"},
      // QueryEscape: space as '+', reserved and other bytes as %XX, unreserved kept.
      {{{"tags", "web,prod"}}, "tags=web%2Cprod"},
      {{{"state", "stopped in place"}}, "state=stopped+in+place"},
      {{{"a b", "x&y=z/?#%+"}}, "a+b=x%26y%3Dz%2F%3F%23%25%2B"},
      {{{"k", "AZaz09-_.~"}}, "k=AZaz09-_.~"},
      {{{"k", "caf\xc3\xa9"}}, "k=caf%C3%A9"},
      {{{"k", ""}}, "k="},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeQuery(c.query), c.encoded);
}

TEST(Client, SendsHeadersAndQuery) {
  Harness h;
  Profile profile = FullProfile();
  // An address with a port and a path of its own: the request path must be added after /scw and
  // not replace it.
  profile.api_url = "http://127.0.0.1:8080/scw";
  profile.user_agent = "tarnwatch/1.0";
  Result<std::shared_ptr<Client>> client = h.Make(profile);
  ASSERT_TRUE(client.has_value());
  h.transport->AddJSON(R"({"ok":true})");
  Result<std::string> body =
      (*client)->Get("/instance/v1/zones/fr-par-1/servers", {{"tags", "a,b"}, {"page", "1"}});
  ASSERT_TRUE(body.has_value()) << body.error().Message();
  EXPECT_EQ(*body, R"({"ok":true})");
  ASSERT_EQ(h.transport->requests.size(), 1u);
  const http::Request& request = h.transport->requests[0];
  EXPECT_EQ(request.method, "GET");
  // The query is given as tags, page and goes out sorted as page, tags, with the comma as %2C.
  EXPECT_EQ(request.url, "http://127.0.0.1:8080/scw/instance/v1/zones/fr-par-1/servers?page=1&tags=a%2Cb");
  EXPECT_EQ(request.header.Get("X-Auth-Token"), kSecretKey);
  EXPECT_EQ(request.header.Get("User-Agent"), "tarnwatch/1.0");
  EXPECT_EQ(request.header.Get("Accept"), "application/json");
  EXPECT_FALSE(request.body);
  // The access key is never sent.
  for (const auto& entry : request.header) {
    // Looks through the values of every header, so the key would be found under an unexpected name
    // too.
    for (const std::string& value : entry.values) EXPECT_THAT(value, Not(HasSubstr(kAccessKey)));
  }
}

TEST(Client, AccessKeyAloneSendsNoToken) {
  Harness h;
  Profile profile;
  profile.access_key = kAccessKey;
  Result<std::shared_ptr<Client>> client = h.Make(profile);
  ASSERT_TRUE(client.has_value());
  h.transport->AddJSON("{}");
  ASSERT_TRUE((*client)->Get("/x", {}).has_value());
  const http::Request& request = h.transport->requests.at(0);
  EXPECT_FALSE(request.header.Has("X-Auth-Token"));
  EXPECT_EQ(request.header.Get("User-Agent"), kDefaultUserAgent);
  EXPECT_EQ(request.url, "https://api.scaleway.com/x");
}

TEST(Client, FailuresNeverShowTheToken) {
  Harness h;
  Result<std::shared_ptr<Client>> client = h.Make(FullProfile());
  ASSERT_TRUE(client.has_value());
  // A server that echoes the token, and a failing transport.
  h.transport->Add([](const http::Request& request) -> Result<http::Response> {
    http::Response response;
    response.status_code = 401;
    response.reason = "Unauthorized";
    response.header.Add("Content-Type", "application/json");
    // Puts the token it received into the message, which is one way the secret key could get into
    // an error.
    response.body =
        R"({"type":"denied_authentication","method":"api_key","reason":"not_found","message":"token )" +
        std::string(request.header.Get("X-Auth-Token")) + R"( is unknown"})";
    return response;
  });
  h.transport->AddFailure(http::TransportFailure::kConnect, "dial tcp: connection refused");

  Result<std::string> denied = (*client)->Get("/x", {});
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().Code(), 401);
  // GetResponse passes the error text through WithoutSecret, so the echoed token reads [secret
  // key]. The last clause is not in the body: it is wording that ResponseError adds for this
  // answer.
  EXPECT_EQ(denied.error().Message(),
            "GET https://api.scaleway.com/x: 401 Unauthorized: denied_authentication: token [secret key] is "
            "unknown: "
            "API key does not exist");

  Result<std::string> refused = (*client)->Get("/y", {});
  ASSERT_FALSE(refused.has_value());
  // The client adds no prefix to a transport failure, so the part with Get and the address is
  // already in the error that Do returns.
  EXPECT_EQ(refused.error().Message(), "Get \"https://api.scaleway.com/y\": dial tcp: connection refused");
  // The kind of failure travels as the error's code, which GetResponse keeps when it rebuilds the
  // error.
  EXPECT_EQ(refused.error().Code(), static_cast<int>(http::TransportFailure::kConnect));
}

TEST(Client, StatusOutside2xxFails) {
  Harness h;
  Result<std::shared_ptr<Client>> client = h.Make(FullProfile());
  ASSERT_TRUE(client.has_value());
  // One attempt each: no retry after 429 or 5xx; 3xx is not followed.
  for (int status : {204, 299, 301, 404, 429, 500, 503}) {
    // An empty body is no failure for Get: 204 and 299 succeed with an empty string.
    h.transport->Add(status, "");
    Result<std::string> body = (*client)->Get("/x", {});
    EXPECT_EQ(body.has_value(), status < 300) << status;
    if (!body) {
      EXPECT_EQ(body.error().Code(), status);
    }
  }
  // Seven statuses, seven requests: a retry or a followed redirect would raise the count.
  EXPECT_EQ(h.transport->requests.size(), 7u);
}

}  // namespace
}  // namespace platform::scaleway
