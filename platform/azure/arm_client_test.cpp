/*
 * Tests the Resource Manager client, its pager, its retries and its error texts without a network.
 * A Harness joins an ArmClient to a Script, which plays back queued answers and keeps the
 * requests, and to a FakeCredential, which counts tokens and invalidations. A test queues its
 * answers first, then calls the client directly or through the compute and network clients, and
 * last compares the requests, the recorded waits and the error texts. The clock, the chance and
 * the request IDs are fixed in the Harness, so exact values can be expected.
 */
#include "platform/azure/arm_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/azure/arm_error.h"
#include "platform/azure/arm_pager.h"
#include "platform/azure/compute.h"
#include "platform/azure/network.h"
#include "platform/http/client.h"
#include "tests/support/test_support.h"

namespace platform::azure {
namespace {

using ::testing::HasSubstr;

// Without the environment variable the root is relative, so the tests must then run from a
// directory that holds tests/fixtures.
std::string Fixture(const std::string& name) {
  const char* root =
      std::getenv("TARNWATCH_TEST_FIXTURES");  // NOLINT(concurrency-mt-unsafe): tests only read it
  return testsupport::ReadFile(std::string(root == nullptr ? "tests/fixtures" : root) + "/azure/" + name);
}

// Answers from a script, keeping every request.
class Script : public Transport {
 public:
  using Answer = std::function<Result<http::Response>(const http::Request&)>;

  // Answers are used up in the order they were added, one for each try, so a request that is
  // retried needs as many answers as it makes tries.
  void Add(Answer answer) { answers_.push_back(std::move(answer)); }
  void Add(int status, const std::string& body,
           const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    // The captures are copies, because the answer runs long after the arguments of Add are gone.
    Add([=](const http::Request&) -> Result<http::Response> {
      http::Response response;
      response.proto = "HTTP/1.1";
      response.status_code = status;
      // The reason text shows in the error messages, as in "404 Not Found", so a status whose
      // message a test compares in full needs its reason here.
      response.reason = status == 200   ? "OK"
                        : status == 401 ? "Unauthorized"
                        : status == 404 ? "Not Found"
                        : status == 429 ? "Too Many Requests"
                        : status == 503 ? "Service Unavailable"
                                        : "";
      for (const auto& [name, value] : headers) response.header.Add(name, value);
      response.body = body;
      return response;
    });
  }
  // The kind of failure travels as the error's code. The retry tests depend on it: a kConnect
  // failure is tried again, while kTLS and kCanceled end the request.
  void AddFailure(http::TransportFailure failure) {
    Add([=](const http::Request& request) -> Result<http::Response> {
      return Fail(Error("Get \"" + request.url + "\": failed", static_cast<int>(failure)));
    });
  }

  Result<http::Response> Do(const http::Request& request) override {
    // The request is kept before the script is looked at, so a try that finds no answer left is
    // counted too and shows up in the tests that compare the number of requests.
    requests.push_back(request);
    if (answers_.empty())
      return Fail(Error("no answer left", static_cast<int>(http::TransportFailure::kOther)));
    Answer answer = std::move(answers_.front());
    answers_.pop_front();
    return answer(request);
  }

  std::vector<http::Request> requests;

 private:
  std::deque<Answer> answers_;
};

class FakeCredential : public TokenCredential {
 public:
  Result<AccessToken> GetToken(std::string_view scope) override {
    // The scope is noted even when the call is about to fail.
    scopes.emplace_back(scope);
    if (failure.Failed()) return Fail(failure);
    // Nothing is cached: each successful call gives the next number, so "token-3" in a request
    // means that the credential was asked three times. The count starts again with each Harness.
    return AccessToken{"token-" + std::to_string(++issued), Clock::now() + std::chrono::hours(1),
                       std::nullopt};
  }
  void Invalidate() override { ++invalidated; }

  std::vector<std::string> scopes;
  Error failure;
  int issued = 0;
  int invalidated = 0;
};

// A client of the public cloud over a script, with no waiting (the waits are
// recorded), a fixed chance and fixed request IDs.
struct Harness {
  // The script and the credential are made by their member initializers before this body runs, so
  // the client can be given both. The sleep callback holds the address of this Harness and the
  // client keeps the callback, so a Harness must stay where it was built and must not be copied or
  // moved.
  Harness() {
    Runtime runtime;
    runtime.transport = script;
    // This is Tue, 14 Nov 2023 22:13:20 GMT. The Retry-After date in the retry table lies 10
    // seconds later, so the two must be changed together.
    runtime.now = [] { return Clock::from_time_t(1'700'000'000); };
    runtime.sleep = [this](Duration d) { waits.push_back(d); };
    runtime.random = [] { return 0.5; };
    client = std::make_shared<ArmClient>(
        ArmEndpoint{"https://management.azure.com", "https://management.core.windows.net//.default"},
        credential, std::move(runtime));
    // Replaces the random generator that the constructor set, so that a test can compare the
    // header with a literal.
    client->new_request_id = [] { return std::string("6f1c4c4e-0c8e-4a36-9d1e-1b7ad0a0c001"); };
  }

  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<FakeCredential> credential = std::make_shared<FakeCredential>();
  std::vector<Duration> waits;
  std::shared_ptr<ArmClient> client;
};

constexpr std::string_view kVMsPath =
    "/subscriptions/sub/resourceGroups/rg/providers/Microsoft.Compute/virtualMachineScaleSets/web/"
    "virtualMachines";

// Checks how the cloud's name and the override combine: the name decides the token scope in every
// case that succeeds, and the override changes only the address. Names are matched whatever their
// case and with or without the "Cloud" ending, as "azureusgovernment" and "AzureChinaCloud" show.
TEST(ArmEndpointTest, CloudsAndOverride) {
  struct Case {
    Environment::Variables env;
    std::string url;    // empty: fails
    std::string scope;  // or the error
  };
  // The override with a trailing slash must come back without it, since paths that begin with a
  // slash are added to the address. A host name with no scheme is refused just like an http
  // address.
  const std::vector<Case> cases = {
      {{}, "https://management.azure.com", "https://management.core.windows.net//.default"},
      {{{"AZURE_ENVIRONMENT", "AzureChinaCloud"}},
       "https://management.chinacloudapi.cn",
       "https://management.core.chinacloudapi.cn/.default"},
      {{{"AZURE_ENVIRONMENT", "azureusgovernment"}},
       "https://management.usgovcloudapi.net",
       "https://management.core.usgovcloudapi.net/.default"},
      // The override moves the requests, not the tokens' audience.
      {{{"AZURE_RESOURCE_MANAGER_ENDPOINT", "https://127.0.0.1:8443/"}},
       "https://127.0.0.1:8443",
       "https://management.core.windows.net//.default"},
      {{{"AZURE_ENVIRONMENT", "AzureChina"}, {"AZURE_RESOURCE_MANAGER_ENDPOINT", "https://arm.example"}},
       "https://arm.example",
       "https://management.core.chinacloudapi.cn/.default"},
      {{{"AZURE_ENVIRONMENT", "AzureGermanCloud"}},
       "",
       "invalid value \"AzureGermanCloud\" for environment variable AZURE_ENVIRONMENT. Valid values are "
       "AzureChina, AzureGovernment, and AzurePublic"},
      {{{"AZURE_RESOURCE_MANAGER_ENDPOINT", "http://127.0.0.1:8080"}},
       "",
       "invalid value \"http://127.0.0.1:8080\" for environment variable AZURE_RESOURCE_MANAGER_ENDPOINT: an "
       "https URL is required"},
      {{{"AZURE_RESOURCE_MANAGER_ENDPOINT", "management.azure.com"}},
       "",
       "invalid value \"management.azure.com\" for environment variable AZURE_RESOURCE_MANAGER_ENDPOINT: an "
       "https URL is required"},
  };
  for (const Case& c : cases) {
    const Result<ArmEndpoint> endpoint = ResolveArmEndpoint(Environment(c.env));
    // In a failing case the scope field holds the expected message, and the rest of the checks
    // would have no endpoint to read.
    if (c.url.empty()) {
      ASSERT_FALSE(endpoint) << c.scope;
      EXPECT_EQ(endpoint.error().Message(), c.scope);
      continue;
    }
    ASSERT_TRUE(endpoint) << endpoint.error().Message();
    EXPECT_EQ(endpoint->url, c.url);
    EXPECT_EQ(endpoint->scope, c.scope);
  }
}

// Covers two steps that keep an address intact: bytes that would end a segment or start a query
// are escaped, and empty names are refused, as they would leave a segment out of the path.
TEST(ArmPathTest, SegmentsAreEscapedAndMustNotBeEmpty) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"my-rg_1.x~", "my-rg_1.x~"},       {"a b/c?d#e%f", "a%20b%2Fc%3Fd%23e%25f"},
      {"semi;comma,", "semi%3Bcomma%2C"}, {"$&+:=@", "$&+:=@"},
      {"(x)!*'", "%28x%29%21%2A%27"},     {"\xC3\xA9", "%C3%A9"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(EscapePathSegment(in), want) << in;

  Harness h;
  compute::VirtualMachineScaleSetVMsClient vms("sub", h.client);
  // Making the pager does not fail on the empty group name. The error comes from NextPage, so More
  // must be true before the first page.
  std::unique_ptr<Pager<compute::VirtualMachineScaleSetVMListResult>> pager = vms.NewListPager("", "web");
  ASSERT_TRUE(pager->More());
  const auto page = pager->NextPage();
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().Message(), "parameter resourceGroupName cannot be empty");
  const auto view = vms.GetInstanceView("rg", "web", "");
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().Message(), "parameter instanceId cannot be empty");
  // The names are checked before anything is sent, so the script needs no answers here.
  EXPECT_TRUE(h.script->requests.empty());
}

// Follows one call through the compute client and one through the network client and compares the
// whole address and each header. The two answers are queued in the order of the calls: the
// instance view takes the first and the listing takes the second.
TEST(ArmClientTest, RequestsCarryTokenVersionAndIDs) {
  Harness h;
  h.script->Add(200, R"({"statuses":[{"code":"PowerState/running"}]})");
  h.script->Add(200, R"({"value":[]})");
  compute::VirtualMachineScaleSetVMsClient vms("sub 1", h.client);
  network::InterfacesClient nics("sub 1", h.client);

  // The slash in "web/1" and the spaces must arrive as "%2F" and "%20". A bare slash would split
  // the name into two segments and so address another resource.
  const auto view = vms.GetInstanceView("my rg", "web/1", "7");
  ASSERT_TRUE(view) << view.error().Message();
  ASSERT_EQ(view->statuses.size(), 1U);
  auto pager = nics.NewListVirtualMachineScaleSetNetworkInterfacesPager("rg", "web");
  ASSERT_TRUE(pager->NextPage());

  ASSERT_EQ(h.script->requests.size(), 2U);
  const http::Request& r = h.script->requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url,
            "https://management.azure.com/subscriptions/sub%201/resourceGroups/my%20rg/providers/"
            "Microsoft.Compute/virtualMachineScaleSets/web%2F1/virtualMachines/7/"
            "instanceView?api-version=2022-11-01");
  EXPECT_EQ(r.header.Get("Authorization"), "Bearer token-1");
  EXPECT_EQ(r.header.Get("Accept"), "application/json");
  EXPECT_EQ(r.header.Get("X-Ms-Client-Request-Id"), "6f1c4c4e-0c8e-4a36-9d1e-1b7ad0a0c001");
  // The limit must be set on the request itself; an absent value would leave it to the transport.
  ASSERT_TRUE(r.timeout.has_value());
  EXPECT_EQ(*r.timeout, std::chrono::seconds(60));
  // Each client has an api-version of its own, and this address spells the provider with a small
  // "m". Both are part of the expected text.
  EXPECT_EQ(
      h.script->requests[1].url,
      "https://management.azure.com/subscriptions/sub%201/resourceGroups/rg/providers/microsoft.Compute/"
      "virtualMachineScaleSets/web/networkInterfaces?api-version=2018-10-01");
  EXPECT_THAT(h.credential->scopes,
              ::testing::Each(std::string("https://management.core.windows.net//.default")));
}

TEST(ArmClientTest, RequestIDsAreRandomUUIDs) {
  std::array<unsigned char, 16> bytes{};
  // The bytes run from 0xF0 to 0xFF, so each place in the text can be told apart. Only byte 6 (F6
  // to 46) and byte 8 (F8 to B8) differ in the result.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(0xF0 + i);
  EXPECT_EQ(FormatUUID(bytes), "f0f1f2f3-f4f5-46f7-b8f9-fafbfcfdfeff");
  Harness h;
  // The Harness has replaced its client's generator, so a second client is built to reach the
  // default one. It sends nothing, so an empty Runtime will do.
  const ArmClient fresh(h.client->endpoint(), h.credential, Runtime{});
  const std::string a = fresh.new_request_id();
  const std::string b = fresh.new_request_id();
  EXPECT_NE(a, b);
  EXPECT_THAT(a,
              ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
}

// A next link must be requested byte for byte as the service gave it. Its escapes are not redone
// and no second api-version is added, as either would change the place in the listing that it
// stands for.
TEST(ArmPagerTest, FollowsNextLinksExactly) {
  Harness h;
  const std::string next1 =
      "https://management.azure.com/subscriptions/sub/resourceGroups/rg/providers/Microsoft.Compute/"
      "virtualMachineScaleSets/web/virtualMachines?api-version=2022-11-01&%24skiptoken=a%3Bb%2Fc";
  // This link leads to another host and port and has its api-version last. It is followed with a
  // token all the same, as only the scheme is checked.
  const std::string next2 = "https://other.example:8443/page/3?$skiptoken=z&api-version=2022-11-01";
  // An empty page that carries a link does not end the listing.
  h.script->Add(200, R"({"value":[{"id":"/a","instanceId":"0"}],"nextLink":")" + next1 + R"("})");
  h.script->Add(200, R"({"value":[],"nextLink":")" + next2 + R"("})");
  h.script->Add(200, R"({"value":[{"id":"/b","instanceId":"1"}],"nextLink":""})");

  ArmPager<compute::VirtualMachineScaleSetVMListResult> pager(h.client, std::string(kVMsPath), "2022-11-01",
                                                              "VMs");
  std::vector<size_t> sizes;
  // The three pages hold 1, 0 and 1 items. The loop ends after the third because its nextLink is
  // empty, not because of how many items a page has.
  while (pager.More()) {
    const auto page = pager.NextPage();
    ASSERT_TRUE(page) << page.error().Message();
    sizes.push_back(page->value.size());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 0, 1}));
  ASSERT_EQ(h.script->requests.size(), 3U);
  EXPECT_EQ(h.script->requests[0].url,
            "https://management.azure.com" + std::string(kVMsPath) + "?api-version=2022-11-01");
  EXPECT_EQ(h.script->requests[1].url, next1);
  EXPECT_EQ(h.script->requests[2].url, next2);
  // The pager's requests each ask the credential again, so the third page carries the third token.
  EXPECT_EQ(h.script->requests[2].header.Get("Authorization"), "Bearer token-3");
}

// The first page arrives over https and is read normally; only the step to its http link fails.
// The pager still reports more, because the link is there, and the refusal comes when the page is
// asked for.
TEST(ArmPagerTest, NoTokenForALinkInTheClear) {
  Harness h;
  h.script->Add(200, R"({"value":[],"nextLink":"http://management.azure.com/next?api-version=2022-11-01"})");
  ArmPager<compute::VirtualMachineScaleSetVMListResult> pager(h.client, std::string(kVMsPath), "2022-11-01",
                                                              "VMs");
  ASSERT_TRUE(pager.NextPage());
  ASSERT_TRUE(pager.More());
  const auto page = pager.NextPage();
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().Message(),
            "authenticated requests are not permitted for non TLS protected (https) endpoints");
  // Only the first page's request reached the transport, so no token went to the http address.
  EXPECT_EQ(h.script->requests.size(), 1U);
}

// Takes one pager through a failed page, a good page and an unreadable one. A 404 is not retried,
// so each of the three answers belongs to one NextPage call. In the last answer "value" is an
// object where a list is expected, which fails in decoding although the status is 200.
TEST(ArmPagerTest, AFailedPageCanBeAskedForAgainAndBadJSONFails) {
  Harness h;
  h.script->Add(404, R"({"error":{"code":"ResourceNotFound","message":"gone"}})");
  h.script->Add(200, R"({"value":[{"id":"/a"}],"nextLink":"https://management.azure.com/next"})");
  h.script->Add(200, R"({"value":{"id":"/b"}})");
  ArmPager<compute::VirtualMachineScaleSetVMListResult> pager(h.client, std::string(kVMsPath), "2022-11-01",
                                                              "virtual machine scale set VMs");
  ASSERT_FALSE(pager.NextPage());
  // A failure does not move the pager on: it still has more, and the next call asks for the same
  // address, as the last check of this test confirms.
  EXPECT_TRUE(pager.More());
  ASSERT_TRUE(pager.NextPage());
  EXPECT_TRUE(pager.More());
  const auto page = pager.NextPage();
  ASSERT_FALSE(page);
  EXPECT_THAT(page.error().Message(),
              ::testing::StartsWith("decoding a page of virtual machine scale set VMs: "));
  EXPECT_EQ(h.script->requests[0].url, h.script->requests[1].url);
}

// Converts to the type of the recorded waits, so that the two lists can be compared directly.
std::vector<Duration> Millis(std::initializer_list<int64_t> ms) {
  std::vector<Duration> out;
  out.reserve(ms.size());
  for (const int64_t m : ms) out.emplace_back(std::chrono::milliseconds(m));
  return out;
}

// Each case lists the answers in order, the waits between the tries and whether the call succeeds.
// Without the chance factor the back-offs would be 800, 2400 and 5600 ms, which is 800 times 1, 3
// and 7; times 1.05 they give the values in the table. A usable delay from the service replaces
// the back-off, looked for first in retry-after-ms, then in x-ms-retry-after-ms, then in
// Retry-After. A delay of exactly 60 s is still waited, while a longer one ends the request
// without waiting.
TEST(ArmRetryTest, WhenAndHowLongToWait) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Step {
    int status;  // 0: the connection failed
    Headers headers;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<Duration> waits;
    bool ok;  // the last step was the 200
  };
  // With the chance fixed at 0.5 the back-off factor is 1.05: 840 ms, 2520 ms, 5880 ms.
  const std::vector<Case> cases = {
      {"503 then success", {{503, {}}, {200, {}}}, Millis({840}), true},
      {"every retried status", {{408, {}}, {429, {}}, {500, {}}, {200, {}}}, Millis({840, 2520, 5880}), true},
      {"502 and 504", {{502, {}}, {504, {}}, {200, {}}}, Millis({840, 2520}), true},
      {"three retries at most",
       {{503, {}}, {503, {}}, {503, {}}, {503, {}}},
       Millis({840, 2520, 5880}),
       false},
      {"not retried: 400", {{400, {}}}, {}, false},
      {"not retried: 404", {{404, {}}}, {}, false},
      {"not retried: 409", {{409, {}}}, {}, false},
      {"not retried: 501", {{501, {}}}, {}, false},
      {"connection failures", {{0, {}}, {0, {}}, {200, {}}}, Millis({840, 2520}), true},
      {"retry-after-ms first",
       {{429, {{"Retry-After", "7"}, {"x-ms-retry-after-ms", "2000"}, {"retry-after-ms", "1500"}}},
        {200, {}}},
       Millis({1500}),
       true},
      {"x-ms-retry-after-ms next",
       {{503, {{"Retry-After", "7"}, {"x-ms-retry-after-ms", "2000"}}}, {200, {}}},
       Millis({2000}),
       true},
      {"Retry-After in seconds", {{429, {{"Retry-After", "3"}}}, {200, {}}}, Millis({3000}), true},
      {"Retry-After as a date",
       {{429, {{"Retry-After", "Tue, 14 Nov 2023 22:13:30 GMT"}}}, {200, {}}},
       Millis({10000}),
       true},
      {"unreadable and non-positive delays are ignored",
       {{429, {{"retry-after-ms", "soon"}, {"x-ms-retry-after-ms", "0"}, {"Retry-After", "-5"}}}, {200, {}}},
       Millis({840}),
       true},
      {"exactly 60 s is waited", {{503, {{"Retry-After", "60"}}}, {200, {}}}, Millis({60000}), true},
      {"over 60 s fails at once", {{429, {{"Retry-After", "61"}}}}, {}, false},
      {"over 60 s in milliseconds fails at once", {{503, {{"retry-after-ms", "60001"}}}}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    for (const Step& step : c.steps) {
      if (step.status == 0) {
        // A failed connection is handled like a retried status and takes the same back-offs.
        h.script->AddFailure(http::TransportFailure::kConnect);
      } else {
        // Only the 200 needs a body, as the answers before it are judged by status and headers.
        h.script->Add(step.status, step.status == 200 ? R"({"statuses":[]})" : "", step.headers);
      }
    }
    const Result<std::string> body = h.client->Get("/x", "2022-11-01");
    EXPECT_EQ(body.has_value(), c.ok);
    // There must be one request for each step. Fewer would mean that the client gave up early,
    // more that it tried again after the last answer. Four 503 answers thus stand for the first
    // try and three retries, with three waits between them.
    EXPECT_EQ(h.script->requests.size(), c.steps.size());
    EXPECT_EQ(h.waits, c.waits);
  }
}

// A certificate problem or a cancelled request would not be mended by waiting, so the first
// failure is final. Its code must come through unchanged, so that a caller can still tell what
// kind of failure it was.
TEST(ArmRetryTest, TransportFailuresThatCannotHealAreNotRetried) {
  for (const auto failure : {http::TransportFailure::kTLS, http::TransportFailure::kCanceled}) {
    Harness h;
    h.script->AddFailure(failure);
    const Result<std::string> body = h.client->Get("/x", "1");
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().Code(), static_cast<int>(failure));
    EXPECT_EQ(h.script->requests.size(), 1U);
  }
}

// Compares the whole text made from an answer: method, address, status, error code, message and
// request ID, the last only when the service sent one. The statuses used are not retried, so one
// answer for each case is enough. The error's code is the HTTP status.
TEST(ArmErrorTest, StatusCodeMessageAndRequestID) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string message;
  };
  const std::string url =
      "https://management.azure.com/subscriptions/sub/resourceGroups/rg/providers/Microsoft.Compute/"
      "virtualMachineScaleSets/web/virtualMachines";
  // The code and message are looked for inside "error" or "odata.error" or at the top of the body,
  // and the code may also come from the x-ms-error-code header. If none is found the code reads
  // UNAVAILABLE and the body itself is the message. Line breaks become single spaces, so an error
  // stays on one line of a log: "line one\r\nline two" gives "line one line two".
  const std::vector<Case> cases = {
      {"the usual envelope",
       404,
       R"({"error":{"code":"ResourceGroupNotFound","message":"Resource group 'rg' could not be found."}})",
       {{"x-ms-request-id", "0d3f6a8e-5b0c-4f7e-9d55-8b3c9a1b2c3d"}},
       "GET " + url +
           ": RESPONSE 404: 404 Not Found: ERROR CODE: ResourceGroupNotFound: Resource group 'rg' could not "
           "be "
           "found. (request ID 0d3f6a8e-5b0c-4f7e-9d55-8b3c9a1b2c3d)"},
      {"no envelope",
       404,
       R"({"code":"NotFound","message":"line one\r\nline two"})",
       {},
       "GET " + url + ": RESPONSE 404: 404 Not Found: ERROR CODE: NotFound: line one line two"},
      {"odata envelope",
       404,
       R"({"odata.error":{"code":"Gone","message":"m"}})",
       {},
       "GET " + url + ": RESPONSE 404: 404 Not Found: ERROR CODE: Gone: m"},
      {"code from the header",
       401,
       "",
       {{"x-ms-error-code", "InvalidAuthenticationToken"}, {"x-ms-request-id", "r1"}},
       "GET " + url +
           ": RESPONSE 401: 401 Unauthorized: ERROR CODE: InvalidAuthenticationToken (request ID r1)"},
      {"a body that is not JSON",
       404,
       "<html>\n<body>Not here</body>\n</html>",
       {},
       "GET " + url +
           ": RESPONSE 404: 404 Not Found: ERROR CODE: UNAVAILABLE: <html> <body>Not here</body> </html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.script->Add(c.status, c.body, c.headers);
    // The query is sent but must not appear in the message, which the expected texts show by
    // ending the address at the path. A paging token therefore stays out of the logs.
    const Result<std::string> body = h.client->GetURL(url + "?api-version=2022-11-01&$skiptoken=secret");
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().Message(), c.message);
    EXPECT_EQ(body.error().Code(), c.status);
  }
}

TEST(ArmErrorTest, ThrottledByComputeForTwentyMinutes) {
  // The documented Compute answer: a body without the envelope, printed
  // with no blank line before it.
  const std::string text = Fixture("azure-docs/compute-throttling-429-response.http.txt");
  http::Response response;
  response.status_code = 429;
  response.reason = "Too Many Requests";
  // The body begins at the first line that opens with a brace. What stands before it is the status
  // line, which is skipped, and then the headers.
  const size_t body_at = text.find("\n{");
  ASSERT_NE(body_at, std::string::npos);
  size_t line_start = text.find('\n') + 1;
  while (line_start < body_at) {
    const size_t end = text.find('\n', line_start);
    const std::string line = text.substr(line_start, end - line_start);
    // Split at the first colon that a space follows, so colons further on stay in the value.
    const size_t colon = line.find(": ");
    response.header.Add(line.substr(0, colon), line.substr(colon + 2));
    line_start = end + 1;
  }
  // The match starts at the line break, so one more step leads to the brace itself.
  response.body = text.substr(body_at + 1);

  Harness h;
  h.script->Add([&](const http::Request&) -> Result<http::Response> { return response; });
  const Result<std::string> body = h.client->Get("/x", "2022-11-01");
  ASSERT_FALSE(body);
  EXPECT_THAT(
      body.error().Message(),
      HasSubstr(": RESPONSE 429: 429 Too Many Requests: ERROR CODE: OperationNotAllowed: The server "
                "rejected the request because too many requests have been received for this subscription."));
  EXPECT_EQ(body.error().Code(), 429);
  // A 429 is normally tried again, so no wait and a single request mean that the delay in the
  // fixture's headers was over the limit. Waiting that long would hold up the caller, who gets the
  // error at once instead.
  EXPECT_TRUE(h.waits.empty());
  EXPECT_EQ(h.script->requests.size(), 1U);
}

// A 401 ends the request without a retry but tells the credential to drop its token, so the
// recovery falls to the next call. If the token were kept, a credential that caches could offer
// the refused one again until it expired.
TEST(ArmClientTest, UnauthorizedForgetsTheToken) {
  Harness h;
  h.script->Add(
      401,
      R"({"error":{"code":"ExpiredAuthenticationToken","message":"The access token expiry has passed."}})");
  h.script->Add(200, R"({"statuses":[]})");
  const Result<std::string> first = h.client->Get("/x", "1");
  ASSERT_FALSE(first);
  EXPECT_THAT(first.error().Message(), HasSubstr("ERROR CODE: ExpiredAuthenticationToken"));
  EXPECT_EQ(h.credential->invalidated, 1);
  EXPECT_EQ(h.script->requests.size(), 1U);
  EXPECT_TRUE(h.waits.empty());
  // The next request goes out with a fresh token.
  ASSERT_TRUE(h.client->Get("/x", "1"));
  EXPECT_EQ(h.script->requests[1].header.Get("Authorization"), "Bearer token-2");
  // Still one: the successful answer must not cost the credential its token.
  EXPECT_EQ(h.credential->invalidated, 1);
}

// The token is fetched before the request is built, so a failing credential leaves the script
// untouched. Its error must reach the caller word for word, with no address or status added.
TEST(ArmClientTest, ACredentialFailureSendsNothing) {
  Harness h;
  h.credential->failure = Error("ClientSecretCredential: authentication failed: invalid_client");
  const Result<std::string> body = h.client->Get("/x", "1");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().Message(), "ClientSecretCredential: authentication failed: invalid_client");
  EXPECT_TRUE(h.script->requests.empty());
}

// Feeds a published example through the client to check that real field names and nesting are read
// correctly. The example wraps the answer in other objects, so the test cuts it out as text first.
TEST(ComputeTest, InstanceViewOfTheFixture) {
  const std::string example = Fixture(
      "azure-rest-api-specs/compute-2022-11-01/"
      "VirtualMachineScaleSetVM_Get_InstanceViewAutoPlacedOnDedicatedHostGroup.json");
  const size_t body = example.find("\"body\":");
  ASSERT_NE(body, std::string::npos);
  // The answer is the example's body: from its opening brace to the one
  // that closes it (three levels of wrapping follow).
  std::string answer = example.substr(example.find('{', body));
  // Each round drops the last closing brace and whatever follows it. After three rounds the text
  // ends with the brace that closes the body, so a fixture with a different depth of wrapping
  // would need another count.
  for (int i = 0; i < 3; ++i) answer.erase(answer.find_last_of('}'));
  Harness h;
  h.script->Add(200, answer);
  compute::VirtualMachineScaleSetVMsClient vms("sub", h.client);
  const auto view = vms.GetInstanceView("myResourceGroup", "myVirtualMachineScaleSet", "0");
  ASSERT_TRUE(view) << view.error().Message();
  // The VM's own statuses, not those of its agent or disks.
  ASSERT_EQ(view->statuses.size(), 2U);
  // The order of the service's list is kept: provisioning first, then power.
  EXPECT_EQ(view->statuses[0].code, "ProvisioningState/succeeded");
  EXPECT_EQ(view->statuses[1].code, "PowerState/running");
}

}  // namespace
}  // namespace platform::azure
