/*
 * Decodes recorded Kubernetes Endpoints documents into the record types and compares the kept
 * members with known values. List, Endpoints (one watch event) and Object are each filled from
 * text, through the one-shot decode functions or a shared Decoder. Decoding reports an error
 * rather than throwing, so each test asserts success before it looks at a record. The documents
 * come from a fixture directory named by an environment variable, except for the short malformed
 * ones written inline.
 */
#include "src/k8s/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json/decode.h"
#include "tests/support/test_support.h"

namespace tarnwatch::k8s {
namespace {

// The environment variable has to be set for the tests to pass, but an unset one only records a
// failure here and execution goes on.
std::string Fixture(std::string_view name) {
  const char* root = std::getenv("TARNWATCH_TEST_FIXTURES");  // NOLINT(concurrency-mt-unsafe)
  EXPECT_NE(root, nullptr);
  // Building a std::string from a null pointer is undefined behaviour, hence the fallback to the
  // current directory.
  return testsupport::ReadFile(std::string(root ? root : ".") + "/k8s/" + std::string(name));
}

// The lines of a fixture, each with its newline, as the watch stream hands them over.
std::vector<std::string> Lines(std::string_view name) {
  std::vector<std::string> lines;
  std::istringstream in(Fixture(name));
  // getline strips the newline, so it is put back. A last line without one in the fixture gains it
  // too, and an empty fixture gives no lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

TEST(RecordsTest, DecodesARealList) {
  std::string body = Fixture("endpointslist-greg-test.json");
  // DecodeInPlace gets a mutable buffer, so a copy is kept to show that the text is the same after
  // the call as before it.
  const std::string original = body;
  EndpointsList list;
  ASSERT_FALSE(platform::json::DecodeInPlace(body, list).Failed());
  EXPECT_EQ(body, original);
  EXPECT_EQ(list.Metadata.ResourceVersion, "17575669");
  // The size checks are ASSERTs because the indexing below them would be undefined on a shorter
  // vector; the at() calls further down throw instead.
  ASSERT_EQ(list.Items.size(), 3u);
  const Item& accounts = list.Items[0];
  EXPECT_EQ(accounts.Metadata.Name, "accounts");
  ASSERT_EQ(accounts.Subsets.size(), 1u);
  ASSERT_EQ(accounts.Subsets[0].Addresses.size(), 1u);
  EXPECT_EQ(accounts.Subsets[0].Addresses[0].IP, "10.248.9.109");
  EXPECT_EQ(accounts.Subsets[0].Addresses[0].TargetRef.Name, "accounts-h5zht");
  ASSERT_EQ(accounts.Subsets[0].Ports.size(), 1u);
  EXPECT_EQ(accounts.Subsets[0].Ports[0].Port, 8080u);
  EXPECT_EQ(accounts.Subsets[0].Ports[0].Protocol, "TCP");
  EXPECT_EQ(list.Items[1].Metadata.Name, "auth");
  EXPECT_EQ(list.Items[1].Subsets.at(0).Addresses.at(0).IP, "10.248.4.134");
  EXPECT_EQ(list.Items[2].Metadata.Name, "empty-subset");
  EXPECT_TRUE(list.Items[2].Subsets.empty()) << "\"subsets\": null";
}

TEST(RecordsTest, DecodesEveryLineOfAWatchStream) {
  std::vector<Endpoints> events;
  for (const std::string& line : Lines("watch-events-endpoints-2015.jsonl")) {
    // The event is decoded straight into the new element of the vector. A line that fails ends the
    // test at once, with that line in the message.
    ASSERT_FALSE(platform::json::Decode(line, events.emplace_back()).Failed()) << line;
  }
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].Type, "MODIFIED");
  EXPECT_EQ(events[0].Object.Metadata.Name, "io");
  ASSERT_EQ(events[0].Object.Subsets.size(), 1u);
  EXPECT_EQ(events[0].Object.Subsets[0].Addresses.size(), 3u);
  ASSERT_EQ(events[0].Object.Subsets[0].Ports.size(), 2u);
  EXPECT_EQ(events[0].Object.Subsets[0].Ports[1].Port, 8080u);

  EXPECT_EQ(events[1].Type, "ADDED");
  EXPECT_EQ(events[1].Object.Metadata.Name, "kubernetes");
  ASSERT_EQ(events[1].Object.Subsets.size(), 1u);
  ASSERT_EQ(events[1].Object.Subsets[0].Addresses.size(), 1u);
  EXPECT_EQ(events[1].Object.Subsets[0].Addresses[0].IP, "104.154.78.240");
  EXPECT_EQ(events[1].Object.Subsets[0].Addresses[0].TargetRef.Name, "") << "no targetRef";

  EXPECT_EQ(events[2].Type, "MODIFIED");
  EXPECT_EQ(events[2].Object.Metadata.Name, "kube-dns");
  ASSERT_EQ(events[2].Object.Subsets.size(), 1u);
  ASSERT_EQ(events[2].Object.Subsets[0].Ports.size(), 2u);
  EXPECT_EQ(events[2].Object.Subsets[0].Ports[1].Protocol, "UDP");

  // Every address of the object is not ready.
  EXPECT_EQ(events[3].Type, "MODIFIED");
  EXPECT_EQ(events[3].Object.Metadata.Name, "io");
  ASSERT_EQ(events[3].Object.Subsets.size(), 1u);
  // Addresses that are not ready stand under a member Subset does not declare, so they are skipped
  // and the vector stays empty, while the ports of the same subset are still kept.
  EXPECT_TRUE(events[3].Object.Subsets[0].Addresses.empty());
  EXPECT_EQ(events[3].Object.Subsets[0].Ports.size(), 2u);
}

TEST(RecordsTest, ErrorEventsDecodeAsEvents) {
  // The object of an error event is a Status: none of its members is read.
  const std::vector<std::string> lines = Lines("watch-error-events.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    Endpoints event;
    ASSERT_FALSE(platform::json::Decode(line, event).Failed()) << line;
    EXPECT_EQ(event.Type, "ERROR");
    // A Status also has kind and apiVersion, which Object declares as unused text, so they must
    // still fit. With no name and no subsets to read, these members keep their defaults.
    EXPECT_EQ(event.Object.Metadata.Name, "");
    EXPECT_TRUE(event.Object.Subsets.empty());
  }
}

TEST(RecordsTest, OneDecoderForAWholeStream) {
  // The source keeps one decoder for the listing and the events after it;
  // nothing may carry over from one document to the next.
  platform::json::Decoder decoder;
  EndpointsList list;
  std::string body = Fixture("endpointslist-greg-test.json");
  ASSERT_FALSE(decoder.DecodeInPlace(body, list).Failed());
  EXPECT_EQ(list.Items.size(), 3u);

  std::vector<std::string> lines = Lines("watch-events-endpoints-2015.jsonl");
  // The broken line goes in second, after the first event, so that a good document both precedes
  // and follows the failure. It stops where the value of metadata should begin.
  lines.insert(lines.begin() + 1, "{\"type\":\"ADDED\",\"object\":{\"metadata\":\n");  // cut short
  std::vector<std::string> names;
  for (const std::string& line : lines) {
    // A fresh record per line means that anything left over from an earlier document could only
    // come from the decoder.
    Endpoints event;
    if (platform::Error err = decoder.Decode(line, event); err.Failed()) {
      names.push_back("error");
      continue;
    }
    names.push_back(event.Object.Metadata.Name);
  }
  // Four recorded events and the inserted line give five entries, with the error in second place
  // and the names after it unaffected.
  EXPECT_EQ(names, (std::vector<std::string>{"io", "error", "kubernetes", "kube-dns", "io"}));
}

TEST(RecordsTest, EveryDeclaredMemberOfAFullObject) {
  // Every member of an Endpoints object filled, most of them not declared.
  Object object;
  ASSERT_FALSE(platform::json::Decode(Fixture("core.v1.Endpoints.json"), object).Failed());
  EXPECT_EQ(object.Metadata.Name, "nameValue");
  ASSERT_EQ(object.Subsets.size(), 1u);
  // The fixture fills both address lists, and a count of one shows that the two are not merged.
  ASSERT_EQ(object.Subsets[0].Addresses.size(), 1u) << "notReadyAddresses is not read";
  EXPECT_EQ(object.Subsets[0].Addresses[0].IP, "ipValue");
  EXPECT_EQ(object.Subsets[0].Addresses[0].TargetRef.Name, "nameValue");
  ASSERT_EQ(object.Subsets[0].Ports.size(), 1u);
  EXPECT_EQ(object.Subsets[0].Ports[0].Port, 2u);
  EXPECT_EQ(object.Subsets[0].Ports[0].Protocol, "protocolValue");
}

TEST(RecordsTest, AnObjectSplitMidString) {
  // One object as a server sent it in two chunks, cut inside a string: only
  // the two together are a document.
  const std::string first = Fixture("endpoints-accounts.chunk0.txt");
  const std::string second = Fixture("endpoints-accounts.chunk1.txt");
  Object whole;
  // The cut falls inside a string, so the chunks are joined with nothing between them; an added
  // newline would end up within that string.
  ASSERT_FALSE(platform::json::Decode(first + second, whole).Failed());
  EXPECT_EQ(whole.Metadata.Name, "accounts");
  ASSERT_EQ(whole.Subsets.size(), 1u);
  ASSERT_EQ(whole.Subsets[0].Addresses.size(), 3u);
  EXPECT_EQ(whole.Subsets[0].Addresses[1].TargetRef.Name, "accounts-rvgf2");
  EXPECT_EQ(whole.Subsets[0].Ports.at(0).Port, 8086u);

  Object part;
  const platform::Error err = platform::json::Decode(first, part);
  ASSERT_TRUE(err.Failed());
  EXPECT_THAT(err.Message(), ::testing::HasSubstr("invalid JSON"));
}

TEST(RecordsTest, MismatchedDocumentsFailWhole) {
  // The first seven are well-formed JSON with a value of the wrong type: -80 does not fit the
  // unsigned port, and "80" is text where a number is needed. Four of them (creationTimestamp, uid
  // and the two kind members) hit members whose values are not kept, which shows that these are
  // still checked. The last three are broken as documents: two values in a row, an unclosed
  // object, and no text at all.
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
    EXPECT_TRUE(platform::json::Decode(doc, event).Failed()) << doc;
  }
  // A null is accepted where "yesterday" is refused, so an object without a creation time still
  // decodes.
  Endpoints ok;
  EXPECT_FALSE(
      platform::json::Decode(R"({"type":"ADDED","object":{"metadata":{"creationTimestamp":null}}})", ok)
          .Failed());
}

}  // namespace
}  // namespace tarnwatch::k8s
