#include "src/k8s/records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "platform/json/decode.h"
#include "tests/support/test_support.h"

namespace tarnwatch::k8s {
namespace {

std::string Fixture(std::string_view name) {
  const char* root = std::getenv("TARNWATCH_TEST_FIXTURES");  // NOLINT(concurrency-mt-unsafe)
  EXPECT_NE(root, nullptr);
  return testsupport::ReadFile(std::string(root ? root : ".") + "/k8s/" + std::string(name));
}

TEST(RecordsTest, DecodesARealList) {
  EndpointsList list;
  ASSERT_FALSE(platform::json::Decode(Fixture("endpointslist-greg-test.json"), list));
  EXPECT_EQ(list.Metadata.ResourceVersion, "17575669");
  ASSERT_EQ(list.Items.size(), 3u);
  const Item& accounts = list.Items[0];
  EXPECT_EQ(accounts.Metadata.Name, "accounts");
  ASSERT_EQ(accounts.Subsets.size(), 1u);
  EXPECT_EQ(accounts.Subsets[0].Addresses.at(0).IP, "10.248.9.109");
  EXPECT_EQ(accounts.Subsets[0].Addresses.at(0).TargetRef.Name, "accounts-h5zht");
  EXPECT_EQ(accounts.Subsets[0].Ports.at(0).Port, 8080u);
  EXPECT_EQ(accounts.Subsets[0].Ports.at(0).Protocol, "TCP");
  EXPECT_TRUE(list.Items[2].Subsets.empty()) << "\"subsets\": null";
}

TEST(RecordsTest, DecodesEveryWatchEventOfAStream) {
  std::istringstream lines(Fixture("watch-events-endpoints-2015.jsonl") +
                           Fixture("watch-error-events.jsonl"));
  std::vector<std::string> seen;
  for (std::string line; std::getline(lines, line);) {
    Endpoints event;
    ASSERT_FALSE(platform::json::Decode(line, event)) << line;
    seen.push_back(event.Type + " " + event.Object.Metadata.Name);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"MODIFIED io", "ADDED kubernetes", "MODIFIED kube-dns",
                                            "MODIFIED io", "ERROR ", "ERROR "}));
}

TEST(RecordsTest, EveryDeclaredMemberOfAFullObject) {
  Object object;
  ASSERT_FALSE(platform::json::Decode(Fixture("core.v1.Endpoints.json"), object));
  EXPECT_EQ(object.Metadata.Name, "nameValue");
  ASSERT_FALSE(object.Subsets.empty());
  EXPECT_EQ(object.Subsets[0].Addresses.at(0).TargetRef.Name, "nameValue");
}

TEST(RecordsTest, MismatchedDocumentsFailWhole) {
  const std::string_view bad[] = {
      R"({"type":"ADDED","object":{"subsets":[{"ports":[{"port":-80,"protocol":"TCP"}]}]}})",
      R"({"type":"ADDED","object":{"subsets":[{"ports":[{"port":"80"}]}]}})",
      R"({"type":"ADDED","object":{"metadata":{"creationTimestamp":"yesterday"}}})",
      R"({"type":"ADDED","object":{"metadata":{"uid":7}}})",
      R"({"type":"ADDED","object":{"kind":["Endpoints"]}})",
      R"({"type":"ADDED","object":{"subsets":[{"addresses":[{"targetRef":{"kind":false}}]}]}})",
      R"({"type":"ADDED","object":{"subsets":{}}})",
      R"({"type":"ADDED"} {"type":"ADDED"})",
      R"({"type":"ADDED")",
      "",
  };
  for (const std::string_view doc : bad) {
    Endpoints event;
    EXPECT_TRUE(platform::json::Decode(doc, event)) << doc;
  }
  Endpoints ok;
  EXPECT_FALSE(
      platform::json::Decode(R"({"type":"ADDED","object":{"metadata":{"creationTimestamp":null}}})", ok));
}

}  // namespace
}  // namespace tarnwatch::k8s
