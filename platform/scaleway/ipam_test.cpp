/*
 * Tests the address parser directly, and ListIPs through a client whose transport replays queued
 * answers. A listing test queues its answers first, makes the call, then checks both the response
 * and the requests that the transport recorded. The answers are either built by IPsPage, written
 * inline or read from fixture files. Error cases compare the whole message, so a change of wording
 * in the code shows up here.
 */
#include "platform/scaleway/ipam.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scaleway/test_transport.h"

namespace platform::scaleway::ipam {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

constexpr char kProjectID[] = "002229b9-ad96-4c26-896f-50d6986b7a6a";

// The transport stays reachable beside the client that uses it, so a test can queue answers before
// a call and read the recorded requests after it.
struct Harness {
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  std::shared_ptr<Client> client;

  // Passing nullopt gives a client without a default region; otherwise requests that name no
  // region go to fr-par.
  explicit Harness(std::optional<std::string> region = "fr-par") {
    Profile profile = KeyedProfile();
    profile.default_region = std::move(region);
    client = ScriptedClient(std::move(profile), transport);
  }
};

// A page of count IPv4 records, total_count given unless empty.
std::string IPsPage(int page, int count, const std::string& total) {
  std::string body = "{";
  if (!total.empty()) body += R"("total_count":)" + total + ",";
  body += R"("ips":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) body += ",";
    body += R"({"id":")" + std::to_string(page) + "." + std::to_string(i) + R"(","address":"10.0.)" +
            std::to_string(page) + "." + std::to_string(i + 1) + R"(/24","is_ipv6":false})";
  }
  return body + "]}";
}

TEST(ParseAddress, HostPartOfRecords) {
  struct Case {
    const char* text;
    const char* address;  // its text, or the error
  };
  // The prefix lengths sit on both sides of each family's limit: 32 and 33 for IPv4, 128 and 129
  // for IPv6. "/24" fails because its host part is empty, although a wholly empty text is accepted
  // and gives the empty address.
  const Case cases[] = {
      {"172.16.16.2/22", "172.16.16.2"},
      {"10.1.220.2/22", "10.1.220.2"},
      {"10.1.220.2/32", "10.1.220.2"},
      {"10.1.220.2/0", "10.1.220.2"},
      {"10.1.220.2/08", "10.1.220.2"},
      {"10.1.220.2", "10.1.220.2"},
      {"fdfc:26c2:136f:b3d4:31df:4a1b:e114:9e82/64", "fdfc:26c2:136f:b3d4:31df:4a1b:e114:9e82"},
      {"2001:bc8:711:4b81::/64", "2001:bc8:711:4b81::"},
      {"2001:db8::1/128", "2001:db8::1"},
      {"2001:db8::1", "2001:db8::1"},
      {"", "<nil>"},
      {"10.1.220.2/33", "invalid IP address '10.1.220.2/33'"},
      {"2001:db8::1/129", "invalid IP address '2001:db8::1/129'"},
      {"10.1.220.2/", "invalid IP address '10.1.220.2/'"},
      {"10.1.220.2/+8", "invalid IP address '10.1.220.2/+8'"},
      {"10.1.220.2/8/8", "invalid IP address '10.1.220.2/8/8'"},
      {"10.1.220.300/24", "invalid IP address '10.1.220.300/24'"},
      {"/24", "invalid IP address '/24'"},
      {"host.example", "invalid IP address 'host.example'"},
      {"fe80::1%eth0/64", "invalid IP address 'fe80::1%eth0/64'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<net::IP> ip = ParseAddress(c.text);
    EXPECT_EQ(ip ? ip->String() : ip.error().Message(), c.address);
  }
}

TEST(ListIPs, SendsTheRequestsFields) {
  Harness h;
  h.transport->AddJSON(IPsPage(1, 0, "0"));
  ListIPsRequest request;
  request.region = "nl-ams";
  request.project_id = kProjectID;
  request.resource_id = "b3be75c7-5201-44c6-9c0f-604ae33e3431";
  request.resource_type = "instance_private_nic";
  // Set to false rather than left unset, to show that a false filter is still sent.
  request.is_ipv6 = false;
  request.page_size = 100;
  request.page = 1;
  ASSERT_TRUE(API(h.client).ListIPs(request).has_value());
  const http::Request& sent = h.transport->requests.at(0);
  EXPECT_EQ(RequestPath(sent), "/ipam/v1/regions/nl-ams/ips");
  // RequestQuery returns a multimap, so the pairs come sorted by key and not in the order sent:
  // is_ipv6 is first here although ListIPs adds project_id before it.
  EXPECT_THAT(RequestQuery(sent), ElementsAre(Pair("is_ipv6", "false"), Pair("page", "1"),
                                              Pair("page_size", "100"), Pair("project_id", kProjectID),
                                              Pair("resource_id", "b3be75c7-5201-44c6-9c0f-604ae33e3431"),
                                              Pair("resource_type", "instance_private_nic")));

  // Clearing the request also empties its region, so the second call falls back to the harness's
  // fr-par, and the exact URL shows that unset fields add no parameters.
  request = {};
  request.is_ipv6 = true;
  h.transport->AddJSON(IPsPage(1, 0, "0"));
  ASSERT_TRUE(API(h.client).ListIPs(request).has_value());
  EXPECT_EQ(h.transport->requests.at(1).url,
            "https://api.scaleway.com/ipam/v1/regions/fr-par/ips?is_ipv6=true");
}

TEST(ListIPs, RegionMustBeGivenAndWellFormed) {
  // Follows the order of the known regions in locality.cpp, so adding a region there changes this
  // text too.
  const std::string known = "available regions are: fr-par, nl-ams, pl-waw, it-mil";
  struct Case {
    std::optional<std::string> default_region;
    std::string region;
    std::string error;
  };
  // The second name is a zone, not a region, and the third begins like a region but goes on with
  // path characters; both are refused although a valid default is set, so a bad name does not fall
  // back to it.
  const Case cases[] = {
      {std::nullopt, "", "listing IPs: no region given and no default region set"},
      {"fr-par", "fr-par-1", "listing IPs: invalid region format 'fr-par-1', " + known},
      {"fr-par", "fr-par/../x", "listing IPs: invalid region format 'fr-par/../x', " + known},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region);
    Harness h(c.default_region);
    ListIPsRequest request;
    request.region = c.region;
    Result<ListIPsResponse> response = API(h.client).ListIPs(request);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().Message(), c.error);
    // The region is checked before a URL is built, so a refused one leaves nothing recorded.
    EXPECT_TRUE(h.transport->requests.empty());
  }
}

TEST(ListIPs, DecodesRecordedAnswers) {
  struct Expected {
    std::string id;
    std::string address;
    bool is_ipv6;
  };
  struct Case {
    const char* file;
    uint64_t total;
    std::vector<Expected> ips;
  };
  const Case cases[] = {
      {"ipam-ips-private-nic.json",
       2,
       {{"86925a64-b712-456c-91ab-cbf947f3d86a", "fdfc:26c2:136f:b3d4:31df:4a1b:e114:9e82", true},
        {"dcc35b97-c7a2-4752-9db3-0b231d6a88de", "172.16.16.2", false}}},
      {"ipam-ips-routed-ipv6.json",
       1,
       {{"5d084e46-ffbe-45c9-abaa-213ed9bad8ad", "2001:bc8:711:4b81::", true}}},
      {"ipam-ips-ipv4.json", 1, {{"8a589edc-a5d3-483c-b51d-e3f8bd5b1004", "10.1.220.2", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Harness h;
    const std::string body = Fixture(c.file);
    // Stops at an empty fixture, which would otherwise show up as a less clear decoding failure.
    ASSERT_FALSE(body.empty());
    h.transport->AddJSON(body);
    Result<ListIPsResponse> response = API(h.client).ListIPs({});
    ASSERT_TRUE(response.has_value()) << response.error().Message();
    EXPECT_EQ(response->total_count, c.total);
    // Has to be an ASSERT, since the loop below indexes both lists by the same i.
    ASSERT_EQ(response->ips.size(), c.ips.size());
    for (size_t i = 0; i < c.ips.size(); ++i) {
      ASSERT_TRUE(response->ips[i]);
      EXPECT_EQ(response->ips[i]->id, c.ips[i].id);
      EXPECT_EQ(response->ips[i]->address.String(), c.ips[i].address);
      EXPECT_EQ(response->ips[i]->is_ipv6, c.ips[i].is_ipv6);
    }
  }
}

TEST(ListIPs, AddressesOfAnAnswer) {
  Harness h;
  // Covers a null entry, an empty address and a bare one in a single answer. The null must keep
  // its place, or the indexes checked below would shift.
  h.transport->AddJSON(
      R"({"ips":[null,{"id":"a","address":""},{"id":"b","address":"10.0.0.1"}],"total_count":3})");
  Result<ListIPsResponse> response = API(h.client).ListIPs({});
  ASSERT_TRUE(response.has_value()) << response.error().Message();
  ASSERT_EQ(response->ips.size(), 3u);
  EXPECT_FALSE(response->ips[0]);
  EXPECT_TRUE(response->ips[1]->address.empty());
  EXPECT_EQ(response->ips[2]->address.String(), "10.0.0.1");

  // One address that does not parse fails the whole answer.
  h.transport->AddJSON(R"({"ips":[{"id":"a","address":"10.0.0.1/24"},{"id":"b","address":"10.0.0.1/99"}]})");
  // The first record of this answer is valid, yet the call returns only the error: /99 is over the
  // IPv4 limit of 32, and ListIPs puts the method and URL in front of ParseAddress's message.
  response = API(h.client).ListIPs({});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().Message(),
            "GET https://api.scaleway.com/ipam/v1/regions/fr-par/ips: invalid IP address '10.0.0.1/99'");
}

TEST(ListIPs, Paging) {
  struct Page {
    int count;
    std::string total;  // total_count, "" for none
  };
  struct Case {
    const char* what;
    bool all_pages;
    std::vector<Page> pages;
    std::vector<std::string> pages_asked;
    std::string error;
  };
  // With a total of 5, pages of 2, 2 and 1 records reach it and end the run. With a total of 6,
  // the empty second page ends it at 2 records. The last total is 2 to the 32nd, one more than 32
  // bits hold, and at one record a page it is refused after the first answer.
  const std::vector<Case> cases = {
      {"three pages", true, {{2, "5"}, {2, "5"}, {1, "5"}}, {"1", "2", "3"}, ""},
      {"an empty page ends", true, {{2, "6"}, {0, "6"}}, {"1", "2"}, ""},
      {"no total: one page", true, {{2, ""}}, {"1"}, ""},
      {"one page", false, {{2, "6"}}, {""}, ""},
      {"too many pages",
       true,
       {{1, "4294967296"}},
       {"1"},
       "listing IPs: 4294967296 items in pages of 1 would take more than 10000 pages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    for (size_t i = 0; i < c.pages.size(); ++i) {
      h.transport->AddJSON(IPsPage(static_cast<int>(i + 1), c.pages[i].count, c.pages[i].total));
    }
    Result<ListIPsResponse> response = API(h.client).ListIPs({}, {.all_pages = c.all_pages});
    std::vector<std::string> asked;
    for (const http::Request& sent : h.transport->requests) {
      const auto query = RequestQuery(sent);
      // A request without a page parameter is noted as "", which is what the single-page case
      // expects.
      asked.push_back(query.contains("page") ? query.find("page")->second : "");
    }
    EXPECT_EQ(asked, c.pages_asked);
    if (!c.error.empty()) {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(response.has_value()) << response.error().Message();
    // Nothing left in the queue means that each prepared page was fetched.
    EXPECT_EQ(h.transport->left(), 0u);
    size_t items = 0;
    for (size_t i = 0; i < c.pages_asked.size(); ++i) items += static_cast<size_t>(c.pages[i].count);
    ASSERT_EQ(response->ips.size(), items);
    // Pages keep their order.
    if (items > 2) {
      // Index 2 is the first record of the second page, as the first page holds two. Only the
      // three-page case, with 5 records, gets here.
      EXPECT_EQ(response->ips[2]->address.String(), "10.0.2.1");
    }
  }
}

}  // namespace
}  // namespace platform::scaleway::ipam
