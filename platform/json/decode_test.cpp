#include "platform/json/decode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/json/testdata/endpoints.h"

namespace platform::json {
namespace {

using testdata::Endpoints;
using testdata::EndpointsList;
using testdata::WatchEvent;
using ::testing::HasSubstr;

std::string ReadTestdata(const std::string& name) {
  const char* dir = std::getenv("PLATFORM_JSON_TESTDATA");  // NOLINT(concurrency-mt-unsafe)
  std::ifstream in(std::string(dir ? dir : "testdata") + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> ReadLines(const std::string& name) {
  std::vector<std::string> lines;
  std::string text = ReadTestdata(name);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

TEST(DecodeFixtures, EndpointsList) {
  std::string body = ReadTestdata("endpointslist-greg-test.json");
  const std::string original = body;
  EndpointsList list;
  ASSERT_FALSE(DecodeInPlace(body, list)) << DecodeInPlace(body, list).Message();
  EXPECT_EQ(body, original);

  EXPECT_EQ(list.kind, "EndpointsList");
  EXPECT_EQ(list.api_version, "v1");
  EXPECT_EQ(list.metadata.self_link, "/api/v1/namespaces/greg-test/endpoints");
  EXPECT_EQ(list.metadata.resource_version, "17575669");
  ASSERT_EQ(list.items.size(), 3u);

  const Endpoints& accounts = list.items[0];
  EXPECT_EQ(accounts.metadata.name, "accounts");
  EXPECT_EQ(accounts.metadata.ns, "greg-test");
  EXPECT_EQ(accounts.metadata.uid, "763fe50e-8d71-11e5-a206-42010af0004d");
  EXPECT_EQ(accounts.metadata.creation_timestamp.Unix(), 1447795415);  // 2015-11-17T21:23:35Z
  ASSERT_EQ(accounts.subsets.size(), 1u);
  ASSERT_EQ(accounts.subsets[0].addresses.size(), 1u);
  EXPECT_EQ(accounts.subsets[0].addresses[0].ip, "10.248.9.109");
  EXPECT_EQ(accounts.subsets[0].addresses[0].target_ref.name, "accounts-h5zht");
  EXPECT_EQ(accounts.subsets[0].addresses[0].target_ref.resource_version, "17147785");
  ASSERT_EQ(accounts.subsets[0].ports.size(), 1u);
  EXPECT_EQ(accounts.subsets[0].ports[0].port, 8080u);
  EXPECT_EQ(accounts.subsets[0].ports[0].protocol, "TCP");

  EXPECT_EQ(list.items[1].metadata.name, "auth");
  EXPECT_EQ(list.items[2].metadata.name, "empty-subset");
  EXPECT_TRUE(list.items[2].subsets.empty());  // "subsets": null
}

TEST(DecodeFixtures, EveryMemberOfEndpoints) {
  // Every member filled, most of them unknown to the records.
  Endpoints e;
  ASSERT_FALSE(Decode(ReadTestdata("core.v1.Endpoints.json"), e));
  EXPECT_EQ(e.kind, "Endpoints");
  EXPECT_EQ(e.metadata.name, "nameValue");
  EXPECT_EQ(e.metadata.resource_version, "resourceVersionValue");
  EXPECT_EQ(e.metadata.creation_timestamp.Unix(), 1199149261);  // 2008-01-01T01:01:01Z
  EXPECT_EQ(e.metadata.labels.run, "");                         // only "labelsKey" present
  ASSERT_EQ(e.subsets.size(), 1u);
  ASSERT_EQ(e.subsets[0].addresses.size(), 1u);  // notReadyAddresses not declared
  EXPECT_EQ(e.subsets[0].addresses[0].node_name, "nodeNameValue");
  EXPECT_EQ(e.subsets[0].addresses[0].target_ref.kind, "kindValue");
  ASSERT_EQ(e.subsets[0].ports.size(), 1u);
  EXPECT_EQ(e.subsets[0].ports[0].port, 2u);
  EXPECT_EQ(e.subsets[0].ports[0].protocol, "protocolValue");
}

TEST(DecodeFixtures, WatchStreamLines) {
  std::vector<std::string> lines = ReadLines("watch-events-endpoints-2015.jsonl");
  ASSERT_EQ(lines.size(), 4u);
  std::vector<WatchEvent> events(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_TRUE(lines[i].ends_with('\n'));
    ASSERT_FALSE(Decode(lines[i], events[i])) << i;
  }
  EXPECT_EQ(events[0].type, "MODIFIED");
  EXPECT_EQ(events[0].object.metadata.name, "io");
  ASSERT_EQ(events[0].object.subsets.size(), 1u);
  EXPECT_EQ(events[0].object.subsets[0].addresses.size(), 3u);
  EXPECT_EQ(events[0].object.subsets[0].ports.size(), 2u);
  EXPECT_EQ(events[0].object.subsets[0].ports[1].port, 8080u);

  EXPECT_EQ(events[1].type, "ADDED");
  ASSERT_EQ(events[1].object.subsets[0].addresses.size(), 1u);
  EXPECT_EQ(events[1].object.subsets[0].addresses[0].ip, "104.154.78.240");
  EXPECT_EQ(events[1].object.subsets[0].addresses[0].target_ref.name, "");  // no targetRef

  EXPECT_EQ(events[2].object.metadata.name, "kube-dns");
  EXPECT_EQ(events[2].object.subsets[0].ports[1].protocol, "UDP");

  ASSERT_EQ(events[3].object.subsets.size(), 1u);
  EXPECT_TRUE(events[3].object.subsets[0].addresses.empty());  // all not ready
}

TEST(DecodeFixtures, ErrorEventsDecodeAsEvents) {
  for (const std::string& line : ReadLines("watch-error-events.jsonl")) {
    WatchEvent event;
    ASSERT_FALSE(Decode(line, event)) << line;
    EXPECT_EQ(event.type, "ERROR");
    EXPECT_EQ(event.object.kind, "Status");
  }
}

TEST(DecodeFixtures, OneDecoderForAWholeStream) {
  // A kept decoder must not carry anything from one document to the next.
  Decoder decoder;
  EndpointsList list;
  std::string body = ReadTestdata("endpointslist-greg-test.json");
  ASSERT_FALSE(decoder.DecodeInPlace(body, list));
  EXPECT_EQ(list.items.size(), 3u);

  std::vector<std::string> lines = ReadLines("watch-events-endpoints-2015.jsonl");
  lines.insert(lines.begin() + 1, "{\"type\":\"ADDED\",\"object\":{\"metadata\":\n");  // cut short
  std::vector<std::string> names;
  for (const std::string& line : lines) {
    WatchEvent event;
    if (Error err = decoder.Decode(line, event)) {
      names.push_back("error");
      continue;
    }
    names.push_back(event.object.metadata.name);
  }
  EXPECT_THAT(names, ::testing::ElementsAre("io", "error", "kubernetes", "kube-dns", "io"));
}

TEST(DecodeFixtures, DocumentSplitMidString) {
  const std::string first = ReadTestdata("endpoints-accounts.chunk0.txt");
  const std::string second = ReadTestdata("endpoints-accounts.chunk1.txt");
  Endpoints whole;
  ASSERT_FALSE(Decode(first + second, whole));
  ASSERT_EQ(whole.subsets.size(), 1u);
  EXPECT_EQ(whole.subsets[0].addresses.size(), 3u);
  EXPECT_EQ(whole.subsets[0].addresses[1].target_ref.name, "accounts-rvgf2");

  Endpoints part;
  Error err = Decode(first, part);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("invalid JSON"));
}

// A record with one member of every kind the decoder knows.
struct Kinds {
  std::string text = "keep";
  bool flag = false;
  int8_t i8 = 0;
  int32_t i32 = 0;
  int64_t i64 = 0;
  uint16_t u16 = 0;
  uint64_t u64 = 0;
  double real = 0;
  Time when;
  std::vector<std::string> texts;
  std::map<std::string, int> counts;
  testdata::Labels labels;

  static constexpr auto kJsonFields =
      Fields(Field("text", &Kinds::text), Field("flag", &Kinds::flag), Field("i8", &Kinds::i8),
             Field("i32", &Kinds::i32), Field("i64", &Kinds::i64), Field("u16", &Kinds::u16),
             Field("u64", &Kinds::u64), Field("real", &Kinds::real), Field("when", &Kinds::when),
             Field("texts", &Kinds::texts), Field("counts", &Kinds::counts), Field("labels", &Kinds::labels));
};

TEST(Decode, EveryKindOfMember) {
  Kinds k;
  ASSERT_FALSE(Decode(R"({"text":"a\"b\u00e9\n","flag":true,"i8":-128,"i32":2147483647,
      "i64":-9223372036854775808,"u16":65535,"u64":18446744073709551615,"real":-1.5e3,
      "when":"2006-01-02T15:04:05.5+01:00","texts":["x","y"],"counts":{"a":1,"b":2},
      "labels":{"run":"web"}})",
                      k));
  EXPECT_EQ(k.text, "a\"b\xc3\xa9\n");
  EXPECT_TRUE(k.flag);
  EXPECT_EQ(k.i8, -128);
  EXPECT_EQ(k.i32, 2147483647);
  EXPECT_EQ(k.i64, INT64_MIN);
  EXPECT_EQ(k.u16, 65535);
  EXPECT_EQ(k.u64, UINT64_MAX);
  EXPECT_EQ(k.real, -1500);
  EXPECT_EQ(k.when.Unix(), 1136214245 - 3600);
  EXPECT_EQ(k.when.Nanosecond(), 500'000'000);
  EXPECT_THAT(k.texts, ::testing::ElementsAre("x", "y"));
  EXPECT_EQ(k.counts, (std::map<std::string, int>{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(k.labels.run, "web");
}

TEST(Decode, MissingAndNullMembers) {
  Kinds k;
  k.flag = true;
  k.u64 = 7;
  k.when = Time::FromUnix(5, 0);
  k.texts = {"old"};
  k.counts = {{"old", 1}};
  k.labels.run = "old";
  ASSERT_FALSE(Decode(R"({"text":null,"flag":null,"u64":null,"when":null,"labels":null,
                          "texts":null,"counts":null})",
                      k));
  // null keeps texts, numbers, bools, times and records; it empties lists and maps.
  EXPECT_EQ(k.text, "keep");
  EXPECT_TRUE(k.flag);
  EXPECT_EQ(k.u64, 7u);
  EXPECT_EQ(k.when.Unix(), 5);
  EXPECT_EQ(k.labels.run, "old");
  EXPECT_TRUE(k.texts.empty());
  EXPECT_TRUE(k.counts.empty());

  // Missing members keep their values; a null document changes nothing.
  k.texts = {"old"};
  ASSERT_FALSE(Decode(R"({"unknown":{"deep":[1,{"x":null}]}})", k));
  ASSERT_FALSE(Decode("null", k));
  EXPECT_EQ(k.text, "keep");
  EXPECT_THAT(k.texts, ::testing::ElementsAre("old"));
}

TEST(Decode, ListsAreReplacedMapsMerged) {
  Kinds k;
  k.texts = {"old1", "old2", "old3"};
  k.counts = {{"a", 9}, {"z", 26}};
  ASSERT_FALSE(Decode(R"({"texts":["new"],"counts":{"a":1}})", k));
  EXPECT_THAT(k.texts, ::testing::ElementsAre("new"));
  EXPECT_EQ(k.counts, (std::map<std::string, int>{{"a", 1}, {"z", 26}}));
}

TEST(Decode, KeysMatchExactlyAfterUnescaping) {
  Kinds k;
  // The last of repeated keys wins; an escaped key matches its text; keys of
  // another case are other members.
  ASSERT_FALSE(Decode(R"({"text":"first","te\u0078t":"second","TEXT":"upper","Flag":true})", k));
  EXPECT_EQ(k.text, "second");
  EXPECT_FALSE(k.flag);
}

TEST(Decode, InPlaceLeavesTextAsItWas) {
  std::string text = R"({"kind":"EndpointsList","items":[{"metadata":{"name":"a"}}]})";
  text.shrink_to_fit();
  const std::string original = text;
  EndpointsList list;
  ASSERT_FALSE(DecodeInPlace(text, list));
  EXPECT_EQ(text, original);
  ASSERT_EQ(list.items.size(), 1u);
  EXPECT_EQ(list.items[0].metadata.name, "a");
}

TEST(Decode, RefusesWithPathToTheMember) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      // The JSON type does not fit the member.
      {R"({"items":[{"subsets":[{"ports":[{"port":"80"}]}]}]})",
       "json: cannot unmarshal string into field items[0].subsets[0].ports[0].port of type uint64"},
      {R"({"items":{}})", "json: cannot unmarshal object into field items of type array"},
      {R"({"items":[{"metadata":[]}]})",
       "json: cannot unmarshal array into field items[0].metadata of type object"},
      {R"({"kind":true})", "json: cannot unmarshal bool into field kind of type string"},
      {R"({"kind":1})", "json: cannot unmarshal number into field kind of type string"},
      {R"({"items":[{},{"metadata":{"creationTimestamp":12}}]})",
       "json: cannot unmarshal number into field items[1].metadata.creationTimestamp of type time"},
      {"[]", "json: cannot unmarshal array into the document of type object"},
      {R"("text")", "json: cannot unmarshal string into the document of type object"},
      // Numbers that an unsigned 64-bit member cannot hold.
      {R"({"items":[{"subsets":[{"ports":[{"port":-1}]}]}]})",
       "json: cannot unmarshal number -1 into field items[0].subsets[0].ports[0].port of type uint64"},
      {R"({"items":[{"subsets":[{"ports":[{"port":1.5}]}]}]})",
       "json: cannot unmarshal number 1.5 into field items[0].subsets[0].ports[0].port of type uint64"},
      {R"({"items":[{"subsets":[{"ports":[{"port":8e1 }]}]}]})",
       "json: cannot unmarshal number 8e1 into field items[0].subsets[0].ports[0].port of type uint64"},
      {R"({"items":[{"subsets":[{"ports":[{"port":18446744073709551616}]}]}]})",
       "json: cannot unmarshal number 18446744073709551616 into field items[0].subsets[0].ports[0].port of "
       "type uint64"},
      // Time stamps.
      {R"({"items":[{"metadata":{"creationTimestamp":"2015-11-17 21:23:35Z"}}]})",
       "json: cannot parse \"2015-11-17 21:23:35Z\" as an RFC 3339 time in field "
       "items[0].metadata.creationTimestamp"},
      // Invalid JSON, also inside members the record does not declare.
      {"", "json: unexpected end of JSON input"},
      {" \n", "json: unexpected end of JSON input"},
      {R"({"kind":"a"} {})", "json: invalid JSON at offset 13: text after the document"},
      {R"({"kind":"a"}x)", "json: invalid JSON at offset 12: text after the document"},
      {R"({"kind":"a")", "json: invalid JSON in the document at offset 11: unexpected end of input"},
      {R"({"kind" "a"})", "json: invalid JSON in the document at offset"},
      {R"({"kind":"a",})", "json: invalid JSON in the document at offset"},
      {R"({"other":[1,,2]})", "json: invalid JSON in field other[1] at offset"},
      {R"({"other":{"deep":tru}})", "json: invalid JSON in field other.deep at offset 17: invalid literal"},
      {R"({"other":01})", "json: invalid JSON in field other at offset"},
      {R"({"kind":"\x"})", "json: invalid JSON in field kind at offset"},
      {R"({"other":["ok","a\qb"]})", "json: invalid JSON in field other[1] at offset"},
      {"{\"kind\":\"\xff\"}", "json: invalid JSON: invalid UTF-8"},
      {"{\"kind\":\"a\nb\"}", "json: invalid JSON: control character in string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EndpointsList list;
    Error err = Decode(c.json, list);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), ::testing::StartsWith(c.error));
  }
}

TEST(Decode, RefusesNumbersOutsideTheMember) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"i8":128})", "json: cannot unmarshal number 128 into field i8 of type int8"},
      {R"({"i8":-129})", "json: cannot unmarshal number -129 into field i8 of type int8"},
      {R"({"i32":2147483648})", "json: cannot unmarshal number 2147483648 into field i32 of type int32"},
      {R"({"i64":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field i64 of type int64"},
      {R"({"i64":1.0})", "json: cannot unmarshal number 1.0 into field i64 of type int64"},
      {R"({"u16":65536})", "json: cannot unmarshal number 65536 into field u16 of type uint16"},
      {R"({"u64":-0})", "json: cannot unmarshal number -0 into field u64 of type uint64"},
      {R"({"real":"1"})", "json: cannot unmarshal string into field real of type float64"},
      {R"({"flag":"true"})", "json: cannot unmarshal string into field flag of type bool"},
      {R"({"flag":tru})", "json: invalid JSON in field flag at offset 8: invalid literal"},
      {R"({"counts":{"a":1,"b":"2"}})",
       "json: cannot unmarshal string into field counts[\"b\"] of type int32"},
      {R"({"texts":["a",2]})", "json: cannot unmarshal number into field texts[1] of type string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Kinds k;
    Error err = Decode(c.json, k);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.error);
  }
}

// A record that holds itself: its decoding recurses as deep as the document.
struct Tree {
  std::string name;
  std::vector<Tree> kids;

  static constexpr auto kJsonFields = Fields(Field("name", &Tree::name), Field("kids", &Tree::kids));
};

// open repeated levels times, then middle, then close as often.
std::string Nest(size_t levels, std::string_view open, std::string_view close, std::string_view middle = "") {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += open;
  text += middle;
  for (size_t i = 0; i < levels; ++i) text += close;
  return text;
}

std::string TooDeepAt(size_t offset) {
  return "json: the document nests too deeply at offset " + std::to_string(offset) +
         ": more than 512 levels of arrays and objects";
}

TEST(Decode, NestingUpToTheLimit) {
  static_assert(kMaxDepth == 512);
  // The document's own object is the first level.
  const std::string other = R"({"other":)";
  const std::string member = R"({"a":)";
  Decoder decoder;
  EndpointsList list;
  EXPECT_FALSE(decoder.Decode(other + Nest(kMaxDepth - 1, "[", "]") + "}", list));
  EXPECT_FALSE(decoder.Decode(other + Nest(kMaxDepth - 1, member, "}", "0") + "}", list));
  // One level more fails, at the bracket that opens it.
  EXPECT_EQ(decoder.Decode(other + Nest(kMaxDepth, "[", "]") + "}", list).Message(),
            TooDeepAt(other.size() + kMaxDepth - 1));
  EXPECT_EQ(decoder.Decode(other + Nest(kMaxDepth, member, "}", "0") + "}", list).Message(),
            TooDeepAt(other.size() + member.size() * (kMaxDepth - 1)));
  // The count starts afresh with each document.
  EXPECT_FALSE(decoder.Decode(other + Nest(kMaxDepth - 1, "[", "]") + "}", list));

  // Decoded members: each node of the tree is two levels.
  const std::string node = R"({"name":"n","kids":[)";
  const size_t nodes = kMaxDepth / 2;
  Tree tree;
  ASSERT_FALSE(decoder.Decode(Nest(nodes - 1, node, "]}", R"({"name":"leaf"})"), tree));
  const Tree* leaf = &tree;
  while (!leaf->kids.empty()) leaf = &leaf->kids[0];
  EXPECT_EQ(leaf->name, "leaf");
  // Past the limit only an array or object is too deep: null is no level,
  // and other types do not fit.
  const std::string deepest = Nest(nodes - 1, node, "]}", R"({"kids":[X]})");
  const size_t x = deepest.find('X');
  EXPECT_FALSE(decoder.Decode(std::string(deepest).replace(x, 1, "null"), tree));
  EXPECT_EQ(decoder.Decode(std::string(deepest).replace(x, 1, "[]"), tree).Message(), TooDeepAt(x));
  EXPECT_EQ(decoder.Decode(std::string(deepest).replace(x, 1, "{}"), tree).Message(), TooDeepAt(x));
  std::string path = "kids[0]";
  for (size_t i = 1; i < nodes; ++i) path += ".kids[0]";
  EXPECT_EQ(decoder.Decode(std::string(deepest).replace(x, 1, "7"), tree).Message(),
            "json: cannot unmarshal number into field " + path + " of type object");
}

TEST(Decode, DeepDocumentsFailCleanly) {
  // Far deeper than any stack would hold, were reading not bounded.
  constexpr size_t kDeep = 300'000;
  const std::string arrays = Nest(kDeep, "[", "]");
  const std::string other = R"({"other":)";
  const std::string annotations = R"({"items":[{"metadata":{"annotations":)";
  struct Case {
    std::string what;
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {"arrays in an ignored member", other + arrays + "}", TooDeepAt(other.size() + kMaxDepth - 1)},
      {"objects in an ignored member", other + Nest(kDeep, R"({"a":)", "}", "0") + "}",
       TooDeepAt(other.size() + 5 * (kMaxDepth - 1))},
      // The document, items, the item and metadata are four levels.
      {"in an ignored member of a decoded record", annotations + arrays + "}}]}",
       TooDeepAt(annotations.size() + kMaxDepth - 4)},
      // The first failure ends the decoding.
      {"in a decoded member that does not hold arrays", R"({"items":)" + arrays + "}",
       "json: cannot unmarshal array into field items[0] of type object"},
      {"unclosed arrays", other + std::string(kDeep, '['), TooDeepAt(other.size() + kMaxDepth - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decoder decoder;
    EndpointsList list;
    Error err = decoder.Decode(c.json, list);
    EXPECT_EQ(err.Message(), c.error);
    // The kept decoder reads the next document.
    EXPECT_FALSE(decoder.Decode(R"({"items":[{"metadata":{"name":"a"}}]})", list));
  }

  // In decoded members all the way down: each node is two levels.
  const std::string node = R"({"kids":[)";
  Tree tree;
  EXPECT_EQ(Decode(Nest(kDeep, node, "]}", "{}"), tree).Message(), TooDeepAt(node.size() * kMaxDepth / 2));
}

}  // namespace
}  // namespace platform::json

namespace platform::json {
namespace {

struct WithUnused {
  std::string kept;
  Unused<std::string> text;
  Unused<Time> when;
  Unused<uint64_t> count;

  static constexpr auto kJsonFields =
      Fields(Field("kept", &WithUnused::kept), Field("text", &WithUnused::text),
             Field("when", &WithUnused::when), Field("count", &WithUnused::count));
};

TEST(Decode, UnusedMembersAreCheckedNotKept) {
  struct Case {
    std::string_view doc;
    bool ok;
  };
  const Case cases[] = {
      {R"({"kept":"k","text":"a\"b","when":"2015-11-17T21:23:35Z","count":3})", true},
      {R"({"kept":"k","text":null,"when":null,"count":null})", true},
      {R"({"kept":"k"})", true},
      {R"({"kept":"k","text":7})", false},
      {R"({"kept":"k","text":{}})", false},
      {R"({"kept":"k","when":"yesterday"})", false},
      {R"({"kept":"k","count":-1})", false},
      {R"({"kept":"k","count":"3"})", false},
  };
  for (const Case& c : cases) {
    WithUnused r;
    const Error e = Decode(c.doc, r);
    EXPECT_EQ(!e, c.ok) << c.doc << ": " << e.Message();
    if (c.ok) {
      EXPECT_EQ(r.kept, "k");
    }
  }
}

}  // namespace
}  // namespace platform::json
