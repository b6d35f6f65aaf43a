/*
 * Runs ListServers against a scripted transport, which gives prepared answers and keeps the
 * requests it was sent, so nothing goes over the network. A test makes a Harness, queues answers
 * in the order the requests will come, calls ListServers, and then looks at the result, the
 * recorded requests or both. The tests cover the query, the zone checks, decoding, paging and
 * failures.
 */
#include "platform/scaleway/instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scaleway/test_transport.h"

namespace platform::scaleway::instance {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

constexpr char kProjectID[] = "7c499ed1-0331-4425-83aa-29b5824753e4";

// The test and the client share one transport, so answers can be queued and requests read after
// the client is built. The transport is made by its member initializer, before the constructor
// body passes it on. A zone of nullopt gives a client without a default zone.
struct Harness {
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::shared_ptr<Client> client;

  explicit Harness(std::optional<std::string> zone = "fr-par-1") {
    Profile profile = KeyedProfile();
    profile.default_zone = std::move(zone);
    client = ScriptedClient(std::move(profile), transport);
  }
};

// A page of count servers named "<page>.<i>".
std::string ServersPage(int page, int count) {
  // ServersPage(1, 2) gives the ids "1.0" and "1.1", and a count of 0 gives an empty array, which
  // is still a valid answer.
  std::string body = R"({"servers":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) body += ",";
    body += R"({"id":")" + std::to_string(page) + "." + std::to_string(i) + R"(","private_ip":null})";
  }
  return body + "]}";
}

TEST(ListServers, SendsTheRequestsFields) {
  Harness h;
  h.transport->AddJSON(ServersPage(1, 0));
  ListServersRequest request;
  request.zone = "nl-ams-1";
  request.tags = {"web", "prod db"};
  request.state = "running";
  request.project = kProjectID;
  request.per_page = 20;
  request.page = 3;
  ASSERT_TRUE(API(h.client).ListServers(request).has_value());
  ASSERT_EQ(h.transport->requests.size(), 1u);
  const http::Request& sent = h.transport->requests[0];
  // The parameters come out sorted by name, though ListServers adds tags first and page last. The
  // comma that joins the tags is escaped as %2C and the space as +, which RequestQuery turns back
  // below.
  EXPECT_EQ(sent.url,
            std::string("https://api.scaleway.com/instance/v1/zones/nl-ams-1/servers?page=3&per_page=20"
                        "&project=") +
                kProjectID + "&state=running&tags=web%2Cprod+db");
  EXPECT_THAT(RequestQuery(sent),
              ElementsAre(Pair("page", "3"), Pair("per_page", "20"), Pair("project", kProjectID),
                          Pair("state", "running"), Pair("tags", "web,prod db")));

  // Nothing set: no parameter at all, the client's zone.
  h.transport->AddJSON(ServersPage(1, 0));
  ASSERT_TRUE(API(h.client).ListServers({}).has_value());
  // Index 1, because the transport still holds the request of the first call.
  EXPECT_EQ(h.transport->requests[1].url, "https://api.scaleway.com/instance/v1/zones/fr-par-1/servers");
}

TEST(ListServers, ZoneMustBeGivenAndWellFormed) {
  struct Case {
    std::optional<std::string> default_zone;
    std::string zone;
    std::string error;
  };
  // Spells out what KnownZoneList gives, in its order, so a zone added there changes these
  // messages.
  const std::string known =
      "available zones are: fr-par-1, fr-par-2, fr-par-3, nl-ams-1, nl-ams-2, nl-ams-3, pl-waw-1, pl-waw-2, "
      "pl-waw-3, it-mil-1";
  // Two of these zones would leave their path segment if sent as they are: "fr-par-1/../../iam" by
  // its slashes and "fr-par-1?x=1" by starting a query. A malformed zone fails even when a good
  // default exists, as the default stands in only for an empty one.
  const Case cases[] = {
      {std::nullopt, "", "listing servers: no zone given and no default zone set"},
      {"fr-par-1", "fr-par-1/../../iam",
       "listing servers: invalid zone format 'fr-par-1/../../iam', " + known},
      {std::nullopt, "par1", "listing servers: invalid zone format 'par1', " + known},
      {std::nullopt, "fr-par-1?x=1", "listing servers: invalid zone format 'fr-par-1?x=1', " + known},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    Harness h(c.default_zone);
    ListServersRequest request;
    request.zone = c.zone;
    Result<ListServersResponse> response = API(h.client).ListServers(request);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().Message(), c.error);
    EXPECT_TRUE(h.transport->requests.empty());
  }
}

TEST(ListServers, DecodesRecordedAnswers) {
  Harness h;
  const std::string private_ips = Fixture("instance-servers-private-ips.json");
  const std::string basic = Fixture("instance-servers-basic.json");
  ASSERT_FALSE(private_ips.empty());
  ASSERT_FALSE(basic.empty());
  h.transport->AddJSON(private_ips, {{"X-Total-Count", "2"}});
  // ListServers does not read the Link header; its total comes from X-Total-Count alone.
  h.transport->AddJSON(basic,
                       {{"X-Total-Count", "2"},
                        {"Link", "</instance/v1/zones/fr-par-1/servers?page=1&per_page=50>; rel=\"last\""}});

  Result<ListServersResponse> first = API(h.client).ListServers({});
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_EQ(first->total_count, 2u);
  ASSERT_EQ(first->servers.size(), 2u);
  const Server& server = *first->servers[0];
  EXPECT_EQ(server.id, "43028dac-0f63-4b11-849a-cc7c2e07f4c5");
  EXPECT_EQ(server.name, "tf-server-datasource-private-ips-1");
  EXPECT_FALSE(server.private_ip);
  ASSERT_EQ(server.private_nics.size(), 1u);
  EXPECT_EQ(server.private_nics[0]->id, "b7e21da0-ed38-4a98-84a7-719eb9e42258");
  EXPECT_EQ(first->servers[1]->name, "tf-server-datasource-private-ips-0");

  Result<ListServersResponse> second = API(h.client).ListServers({});
  ASSERT_TRUE(second.has_value()) << second.error().Message();
  ASSERT_EQ(second->servers.size(), 2u);
  EXPECT_EQ(second->servers[0]->id, "9e3ab455-66e2-4fa0-928a-a7a1b7aef160");
  EXPECT_EQ(second->servers[0]->name, "tf-server-datasource1");
  EXPECT_TRUE(second->servers[0]->private_nics.empty());
  EXPECT_FALSE(second->servers[0]->private_ip);
}

TEST(ListServers, KeepsNullsAndOldPrivateAddresses) {
  Harness h;
  // The null server and the null private NIC keep their places, so positions match the answer, and
  // the unknown key "extra" is skipped. Without an X-Total-Count header the total is 0 although
  // two entries arrive.
  h.transport->AddJSON(
      R"({"servers":[null,{"id":"a","private_ip":"10.1.2.3","private_nics":[null,{"id":"n"}],"extra":{"x":[1]}}]})");
  Result<ListServersResponse> response = API(h.client).ListServers({});
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  ASSERT_EQ(response->servers.size(), 2u);
  EXPECT_FALSE(response->servers[0]);
  EXPECT_EQ(response->servers[1]->private_ip, "10.1.2.3");
  ASSERT_EQ(response->servers[1]->private_nics.size(), 2u);
  EXPECT_FALSE(response->servers[1]->private_nics[0]);
  EXPECT_EQ(response->servers[1]->private_nics[1]->id, "n");
  EXPECT_EQ(response->total_count, 0u);
}

TEST(ListServers, Paging) {
  struct Page {
    int count;
    std::string total;  // X-Total-Count, "" for none
  };
  struct Case {
    const char* what;
    bool all_pages;
    std::optional<int32_t> first_page;
    // One entry for each answer, in the order given, whatever page number the request asks for.
    std::vector<Page> pages;  // the script
    // The page parameter of each request in turn, "" where none was sent.
    std::vector<std::string> pages_asked;
    std::string error;  // "" for none; else the message, with {url} for the last URL
    uint32_t total = 0;
  };
  // With all_pages, paging ends once the total is covered: 2 + 2 + 1 servers reach 5. Pages before
  // the first one asked count as covered, so starting at page 2 with a total of 6 in pages of 2
  // ends after page 3. A total of 4294967296 is one more than uint32_t holds; 2147483648 fits but
  // needs too many pages, which shows after the first answer. Page 10000 of 10000 is still within
  // the limit.
  const std::vector<Case> cases = {
      {"three pages", true, std::nullopt, {{2, "5"}, {2, "5"}, {1, "5"}}, {"1", "2", "3"}, "", 5},
      {"the count is fixed by the first page", true, std::nullopt, {{2, "4"}, {2, "100"}}, {"1", "2"}, "", 4},
      {"an empty page ends", true, std::nullopt, {{2, "6"}, {0, "6"}}, {"1", "2"}, "", 6},
      {"an empty first page", true, std::nullopt, {{0, "0"}}, {"1"}, "", 0},
      {"no total: one page", true, std::nullopt, {{3, ""}}, {"1"}, "", 0},
      {"from the page asked", true, 2, {{2, "6"}, {2, "6"}}, {"2", "3"}, "", 6},
      {"one page asked", false, 2, {{2, "6"}}, {"2"}, "", 6},
      {"no page asked", false, std::nullopt, {{2, "6"}}, {""}, "", 6},
      {"an unparsable count",
       true,
       std::nullopt,
       {{2, "two"}},
       {"1"},
       "GET {url}: could not parse X-Total-Count header"},
      {"a negative count",
       false,
       std::nullopt,
       {{2, "-1"}},
       {""},
       "GET {url}: could not parse X-Total-Count header"},
      {"a count past 32 bits",
       false,
       std::nullopt,
       {{2, "4294967296"}},
       {""},
       "GET {url}: could not parse X-Total-Count header"},
      {"too many pages",
       true,
       std::nullopt,
       {{1, "2147483648"}},
       {"1"},
       "listing servers: 2147483648 items in pages of 1 would take more than 10000 pages"},
      {"exactly the most pages", true, 10000, {{1, "10000"}}, {"10000"}, "", 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    for (size_t i = 0; i < c.pages.size(); ++i) {
      ScriptedTransport::Headers headers;
      if (!c.pages[i].total.empty()) headers.emplace_back("X-Total-Count", c.pages[i].total);
      h.transport->AddJSON(ServersPage(static_cast<int>(i + 1), c.pages[i].count), headers);
    }
    ListServersRequest request;
    request.page = c.first_page;
    Result<ListServersResponse> response = API(h.client).ListServers(request, {.all_pages = c.all_pages});
    std::vector<std::string> asked;
    for (const http::Request& sent : h.transport->requests) {
      const auto query = RequestQuery(sent);
      // Tells a request without the parameter from one for page 1: a plain listing must leave it
      // out, while all_pages starts with an explicit 1.
      asked.push_back(query.contains("page") ? query.find("page")->second : "");
    }
    EXPECT_EQ(asked, c.pages_asked);
    if (!c.error.empty()) {
      ASSERT_FALSE(response.has_value());
      std::string error = c.error;
      // The URL is known only after the run, so that of the last request replaces the five
      // characters of {url}.
      if (const size_t at = error.find("{url}"); at != std::string::npos) {
        error.replace(at, 5, h.transport->requests.back().url);
      }
      EXPECT_EQ(response.error().Message(), error);
      continue;
    }
    ASSERT_TRUE(response.has_value()) << response.error().Message();
    // An answer left over would mean that paging stopped too early.
    EXPECT_EQ(h.transport->left(), 0u);
    EXPECT_EQ(response->total_count, c.total);
    size_t items = 0;
    // Each page asked for used up one answer, so the result must hold the servers of those answers
    // together.
    for (size_t i = 0; i < c.pages_asked.size(); ++i) items += static_cast<size_t>(c.pages[i].count);
    EXPECT_EQ(response->servers.size(), items);
  }
}

TEST(ListServers, AFailedPageFailsTheListing) {
  Harness h;
  // Two servers of a total of 4 make the listing ask for page 2, whose failure fails the whole
  // call; the two already read are not returned. The error has the code 503 and names the URL of
  // the page that failed.
  h.transport->AddJSON(ServersPage(1, 2), {{"X-Total-Count", "4"}});
  h.transport->Add(503, R"({"type":"service_unavailable","message":"try later"})",
                   {{"Content-Type", "application/json"}});
  Result<ListServersResponse> response = API(h.client).ListServers({}, {.all_pages = true});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().Code(), 503);
  EXPECT_EQ(
      response.error().Message(),
      "GET https://api.scaleway.com/instance/v1/zones/fr-par-1/servers?page=2: 503: service_unavailable: "
      "try later");
  EXPECT_EQ(h.transport->requests.size(), 2u);  // no retry
}

TEST(ListServers, AnswersMustBeJSON) {
  const std::string url = "https://api.scaleway.com/instance/v1/zones/fr-par-1/servers";
  struct Case {
    const char* what;
    ScriptedTransport::Headers headers;
    std::string body;
    std::string error;  // "" for none
  };
  // A charset after the media type does not matter. An answer without a body passes even with no
  // content type, while one with a body must name its type. The wrong shape is valid JSON, but has
  // an object where servers needs an array.
  const Case cases[] = {
      {"JSON with a charset", {{"Content-Type", "application/json; charset=utf-8"}}, ServersPage(1, 1), ""},
      {"no body", {{"Content-Length", "0"}}, "", ""},
      {"another type",
       {{"Content-Type", "text/plain"}},
       ServersPage(1, 1),
       "GET " + url + ": answer of type 'text/plain', expected application/json"},
      {"no type",
       {},
       ServersPage(1, 1),
       "GET " + url + ": answer without a content type, expected application/json"},
      {"invalid JSON",
       {{"Content-Type", "application/json"}},
       R"({"servers":[)",
       "GET " + url + ": invalid answer: json: invalid JSON"},
      {"the wrong shape",
       {{"Content-Type", "application/json"}},
       R"({"servers":{}})",
       "GET " + url + ": invalid answer: json: cannot unmarshal object into field servers of type array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    // Add and not AddJSON, so that the answer has just the headers its case lists.
    h.transport->Add(200, c.body, c.headers);
    Result<ListServersResponse> response = API(h.client).ListServers({});
    if (c.error.empty()) {
      EXPECT_TRUE(response.has_value()) << response.error().Message();
    } else {
      ASSERT_FALSE(response.has_value());
      // Compares only the start, which leaves room for detail after the words given in the case.
      EXPECT_THAT(response.error().Message(), ::testing::StartsWith(c.error));
    }
  }
}

}  // namespace
}  // namespace platform::scaleway::instance
