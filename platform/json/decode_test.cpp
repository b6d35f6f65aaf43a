/*
 * Tests that JSON documents decode into plain records, lists and maps, and that whatever does not
 * fit is refused with a message naming the place. Records list their keys in kJsonFields, and the
 * decoder follows those lists down through nested records, so one catalogue of shelves, books and
 * authors reaches many kinds of member. Other tests take further routes: in place, with elements
 * handed to a sink, in windows of a text at hand, and from text arriving piece by piece. Decoding
 * whole is the yardstick for the last two. Messages are compared as text, so a change of wording
 * or path format must be made here too.
 */
#include "platform/json/decode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/streamed_list.h"

namespace platform::json {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A library catalogue: records in lists, lists and maps in maps and lists,
// every leaf type, and members that are checked but not kept.

struct Author {
  std::string name;
  int16_t born = 0;  // a year, negative before the common era

  // Ties each JSON key to a pointer to member, from which the type to expect follows as well. A
  // key left out of such a list counts as undeclared: its value must still be valid JSON, but it
  // is neither stored nor held to a type.
  static constexpr auto kJsonFields = Fields(Field("name", &Author::name), Field("born", &Author::born));
};

// Met as an element of Shelf::books, where error paths begin with shelves[0].books[0], and also
// decoded as a document of its own, where they begin at the book's members.
struct Book {
  std::string title;
  std::vector<Author> authors;
  // The keys are data rather than declared names, so an error path quotes them, as in
  // tags["year"], instead of joining them with a dot.
  std::map<std::string, std::string> tags;
  // The refusal tests aim at this member with -1, 1.5, 8e1 and 18446744073709551616, which is one
  // more than it can hold.
  uint64_t isbn = 0;
  double price = 0;
  Time added;
  bool lent = false;
  // In the documents, but of no use to this reader.
  Unused<std::string> summary;
  // An unused member is still held to its type: "yesterday" fails here as it would in added, while
  // null and a missing key both pass.
  Unused<Time> returned;
  Unused<uint32_t> loans;
  // The check goes down into the elements, so a born given as a string is reported at
  // translators[0].born although no list is built.
  Unused<std::vector<Author>> translators;

  static constexpr auto kJsonFields =
      Fields(Field("title", &Book::title), Field("authors", &Book::authors), Field("tags", &Book::tags),
             Field("isbn", &Book::isbn), Field("price", &Book::price), Field("added", &Book::added),
             Field("lent", &Book::lent), Field("summary", &Book::summary), Field("returned", &Book::returned),
             Field("loans", &Book::loans), Field("translators", &Book::translators));
};

// The unit that the streaming tests hand over one at a time; as a record it can also be an element
// of a document that is a plain list or map.
struct Shelf {
  std::string name;
  int8_t floor = 0;  // negative below ground
  std::vector<Book> books;

  static constexpr auto kJsonFields =
      Fields(Field("name", &Shelf::name), Field("floor", &Shelf::floor), Field("books", &Shelf::books));
};

// The library's figures: a member of every integer width.
struct Stats {
  // int8_t and uint8_t are usually aliases of character types in C++, yet they must be read as
  // numbers here: -128 and 255, not as text.
  int8_t lowest_floor = 0;
  uint8_t branches = 0;
  int16_t founded = 0;
  uint16_t staff = 0;
  int32_t balance = 0;  // in cents
  uint32_t members = 0;
  int64_t budget = 0;  // in cents
  uint64_t visits = 0;

  // Refusals name the width and sign of the member behind the pointer, such as int8 or uint64, so
  // changing a member's type also changes the messages expected further down.
  static constexpr auto kJsonFields = Fields(
      Field("lowest_floor", &Stats::lowest_floor), Field("branches", &Stats::branches),
      Field("founded", &Stats::founded), Field("staff", &Stats::staff), Field("balance", &Stats::balance),
      Field("members", &Stats::members), Field("budget", &Stats::budget), Field("visits", &Stats::visits));
};

// The outermost record of most tests. Its defaults matter, because a key that is missing must
// leave them in place.
struct Catalogue {
  // Starts with a text of its own, so that a null which wrongly emptied the string would show.
  std::string library = "keep";
  // Must start false: the test of key matching sends "Open":true and sees from this default that
  // the key was not taken for "open".
  bool open = false;
  double fine_per_day = 0;
  Time updated;
  Stats stats;
  std::vector<Shelf> shelves;
  // Decoding merges into this map by key but replaces the list stored under a key, so the two
  // levels follow different rules.
  std::map<std::string, std::vector<std::string>> series;
  std::vector<std::vector<std::string>> reading_lists;

  static constexpr auto kJsonFields =
      Fields(Field("library", &Catalogue::library), Field("open", &Catalogue::open),
             Field("fine_per_day", &Catalogue::fine_per_day), Field("updated", &Catalogue::updated),
             Field("stats", &Catalogue::stats), Field("shelves", &Catalogue::shelves),
             Field("series", &Catalogue::series), Field("reading_lists", &Catalogue::reading_lists));
};

// Every member filled, the integers at the ends of their ranges, and members
// of every JSON type that the records do not declare.
constexpr std::string_view kFullCatalogue = R"({
  "library": "Biblioth\u00e8que \"Z\"\n",
  "open": true,
  "fine_per_day": 2.5e-1,
  "updated": "2006-01-02T15:04:05.5+01:00",
  "stats": {"lowest_floor": -128, "branches": 255, "founded": -32768, "staff": 65535,
            "balance": 2147483647, "members": 4294967295, "budget": -9223372036854775808,
            "visits": 18446744073709551615, "since": "1602"},
  "shelves": [
    {"name": "A", "floor": 127, "books": [
      {"title": "Dune", "authors": [{"name": "Frank Herbert", "born": 1920}],
       "tags": {"genre": "sf", "form": "novel"}, "isbn": 9780441013593, "price": 9.99,
       "added": "2015-11-17T21:23:35Z", "lent": true,
       "summary": "Spice.", "returned": null, "loans": 12, "translators": []},
      {"title": "Odyssey", "authors": [{"name": "Homer", "born": -750}], "isbn": 0}]},
    {"name": "B", "books": []}],
  "series": {"Dune": ["Dune", "Dune Messiah"], "none": []},
  "reading_lists": [["Dune", "Odyssey"], []],
  "unknown": {"n": -1.5e300, "b": false, "s": "x\ty", "z": null, "a": [null, {"deep": [[], {}]}]}
})";

TEST(Decode, EveryKindOfMember) {
  Catalogue c;
  ASSERT_FALSE(Decode(kFullCatalogue, c).Failed());
  EXPECT_EQ(c.library, "Biblioth\xc3\xa8que \"Z\"\n");
  EXPECT_TRUE(c.open);
  // 0.25 has an exact binary form, which is why plain equality will do here, while the price 9.99
  // below is compared with a tolerance.
  EXPECT_EQ(c.fine_per_day, 0.25);
  // 15:04:05 at +01:00 is 14:04:05 in UTC. The first number is 15:04:05 UTC on that day, so the
  // hour of offset is taken off.
  EXPECT_EQ(c.updated.Unix(), 1136214245 - 3600);
  // The fraction .5 of a second, counted in nanoseconds.
  EXPECT_EQ(c.updated.Nanosecond(), 500'000'000);

  // Each value is an end of its type's range. The 64-bit ones also show that integers do not pass
  // through a double, which could not hold 18446744073709551615 exactly.
  EXPECT_EQ(c.stats.lowest_floor, INT8_MIN);
  EXPECT_EQ(c.stats.branches, UINT8_MAX);
  EXPECT_EQ(c.stats.founded, INT16_MIN);
  EXPECT_EQ(c.stats.staff, UINT16_MAX);
  EXPECT_EQ(c.stats.balance, INT32_MAX);
  EXPECT_EQ(c.stats.members, UINT32_MAX);
  EXPECT_EQ(c.stats.budget, INT64_MIN);
  EXPECT_EQ(c.stats.visits, UINT64_MAX);

  // The sizes are asserted rather than expected, because the indexing below would read past the
  // end of a shorter list.
  ASSERT_EQ(c.shelves.size(), 2u);
  EXPECT_EQ(c.shelves[0].name, "A");
  EXPECT_EQ(c.shelves[0].floor, INT8_MAX);
  ASSERT_EQ(c.shelves[0].books.size(), 2u);
  const Book& dune = c.shelves[0].books[0];
  EXPECT_EQ(dune.title, "Dune");
  ASSERT_EQ(dune.authors.size(), 1u);
  EXPECT_EQ(dune.authors[0].name, "Frank Herbert");
  EXPECT_EQ(dune.authors[0].born, 1920);
  // std::map keeps its entries sorted by key, so their order in the document, genre before form,
  // does not matter.
  EXPECT_EQ(dune.tags, (std::map<std::string, std::string>{{"form", "novel"}, {"genre", "sf"}}));
  EXPECT_EQ(dune.isbn, 9780441013593u);
  EXPECT_DOUBLE_EQ(dune.price, 9.99);
  EXPECT_EQ(dune.added.Unix(), 1447795415);
  EXPECT_TRUE(dune.lent);
  const Book& odyssey = c.shelves[0].books[1];
  // A negative year in a 16-bit member. The book gives neither tags nor lent, and the next lines
  // see that nothing came over from the book decoded before it.
  EXPECT_EQ(odyssey.authors.at(0).born, -750);
  EXPECT_TRUE(odyssey.tags.empty());
  EXPECT_FALSE(odyssey.lent);
  EXPECT_EQ(c.shelves[1].name, "B");
  // The second shelf gives no floor, so the member's default shows instead of the 127 of the first
  // shelf.
  EXPECT_EQ(c.shelves[1].floor, 0);
  EXPECT_TRUE(c.shelves[1].books.empty());

  // An empty list still makes an entry: "none" is present with no elements, which is not the same
  // as a missing key.
  EXPECT_EQ(c.series, (std::map<std::string, std::vector<std::string>>{{"Dune", {"Dune", "Dune Messiah"}},
                                                                       {"none", {}}}));
  EXPECT_THAT(c.reading_lists, ElementsAre(ElementsAre("Dune", "Odyssey"), ElementsAre()));
}

// The target need not be a record: a list or a map can be the whole document. With no member to
// name, the errors then say "the document" in place of a path.
TEST(Decode, DocumentsOfListsAndMaps) {
  std::vector<Shelf> shelves;
  ASSERT_FALSE(Decode(R"([{"name":"A"},{"name":"B","floor":-2}])", shelves).Failed());
  ASSERT_EQ(shelves.size(), 2u);
  EXPECT_EQ(shelves[1].floor, -2);
  std::map<std::string, Shelf> by_name;
  // A map's values can be records, each decoded under the key it came with.
  ASSERT_FALSE(Decode(R"({"A":{"floor":1},"B":{"floor":2}})", by_name).Failed());
  EXPECT_EQ(by_name.at("B").floor, 2);

  EXPECT_EQ(Decode("{}", shelves).Message(), "json: cannot unmarshal object into the document of type array");
  EXPECT_EQ(Decode("[]", by_name).Message(), "json: cannot unmarshal array into the document of type object");
  EXPECT_EQ(Decode("7", shelves).Message(), "json: cannot unmarshal number into the document of type array");
}

TEST(Decode, MissingAndNullMembers) {
  // Each member gets a value other than its default before the decoding, so that keeping,
  // resetting and emptying can be told apart.
  Catalogue c;
  c.open = true;
  c.fine_per_day = 0.5;
  c.updated = Time::FromUnix(5, 0);
  c.stats.visits = 7;
  c.shelves.emplace_back().name = "old";
  c.series = {{"old", {"x"}}};
  c.reading_lists = {{"old"}};
  // Every key of Catalogue is given as null at once, including the record stats, whose visits must
  // stay 7.
  ASSERT_FALSE(Decode(R"({"library":null,"open":null,"fine_per_day":null,"updated":null,"stats":null,
                          "shelves":null,"series":null,"reading_lists":null})",
                      c)
                   .Failed());
  // null keeps texts, numbers, bools, times and records; it empties lists and maps.
  EXPECT_EQ(c.library, "keep");
  EXPECT_TRUE(c.open);
  EXPECT_EQ(c.fine_per_day, 0.5);
  EXPECT_EQ(c.updated.Unix(), 5);
  EXPECT_EQ(c.stats.visits, 7u);
  EXPECT_TRUE(c.shelves.empty());
  EXPECT_TRUE(c.series.empty());
  EXPECT_TRUE(c.reading_lists.empty());
  // The same rule one level down: here the record itself is the document and its number members
  // are null.
  ASSERT_FALSE(Decode(R"({"visits":null,"founded":null})", c.stats).Failed());
  EXPECT_EQ(c.stats.visits, 7u);

  // Missing members keep their values; a null document changes nothing.
  c.reading_lists = {{"old"}};
  // Only an undeclared key is present, so the document is read to its end without touching a
  // member.
  ASSERT_FALSE(Decode(R"({"unknown":{"deep":[1,{"x":null}]}})", c).Failed());
  ASSERT_FALSE(Decode("null", c).Failed());
  EXPECT_EQ(c.library, "keep");
  EXPECT_THAT(c.reading_lists, ElementsAre(ElementsAre("old")));
}

// Starts with more than the document brings. Three old lists shrink to the one new list, while the
// map keeps Earthsea, which the document does not mention.
TEST(Decode, ListsAreReplacedMapsMerged) {
  Catalogue c;
  c.reading_lists = {{"old1"}, {"old2"}, {"old3"}};
  c.series = {{"Dune", {"old"}}, {"Earthsea", {"A Wizard of Earthsea"}}};
  ASSERT_FALSE(Decode(R"({"reading_lists":[["new"]],"series":{"Dune":["Dune"]}})", c).Failed());
  EXPECT_THAT(c.reading_lists, ElementsAre(ElementsAre("new")));
  // The entry Dune ends as {"Dune"} and not {"old", "Dune"}: merging stops at the key, and the
  // list below it is replaced.
  EXPECT_EQ(c.series, (std::map<std::string, std::vector<std::string>>{
                          {"Dune", {"Dune"}}, {"Earthsea", {"A Wizard of Earthsea"}}}));
}

TEST(Decode, KeysMatchExactlyAfterUnescaping) {
  Catalogue c;
  // The last of repeated keys wins; an escaped key matches its text; keys of
  // another case are other members.
  ASSERT_FALSE(
      Decode(R"({"library":"first","librar\u0079":"second","LIBRARY":"upper","Open":true})", c).Failed());
  EXPECT_EQ(c.library, "second");
  EXPECT_FALSE(c.open);
}

TEST(Decode, InPlaceLeavesTextAsItWas) {
  std::string text(kFullCatalogue);
  text.shrink_to_fit();  // no room for the padding: it must be made
  // Taken before the decoding, since afterwards there would be nothing to compare with.
  const std::string original = text;
  Catalogue c;
  ASSERT_FALSE(DecodeInPlace(text, c).Failed());
  EXPECT_EQ(text, original);
  // The record holds the unescaped text although the document still holds its escapes, so the two
  // cannot be sharing one changed buffer.
  EXPECT_EQ(c.library, "Biblioth\xc3\xa8que \"Z\"\n");
  ASSERT_EQ(c.shelves.size(), 2u);
  EXPECT_EQ(c.shelves[0].books.at(1).title, "Odyssey");
}

// Checks how a path is built: members joined by dots, list positions in brackets counted from 0,
// and map keys in brackets, quoted and escaped, so the key a"b appears as ["a\"b"].
TEST(Decode, RefusesWithPathToTheMember) {
  struct Case {
    const char* json;
    // The start of the message. Some cases end at "at offset" and leave the rest of the message
    // open.
    const char* error;
  };
  // Offsets count bytes from 0. {"library":"a"} is 15 bytes long, so an x right after it is at 15,
  // and with a space between the next text is at 16. Without the closing brace the input ends at
  // 14. The number refusals quote the number as written, 8e1 rather than 80. The last two cases
  // are ordinary string literals, because a raw string would pass on the characters of \xff and
  // not the byte.
  const Case cases[] = {
      // The JSON type does not fit the member.
      {R"({"shelves":[{"books":[{"isbn":"80"}]}]})",
       "json: cannot unmarshal string into field shelves[0].books[0].isbn of type uint64"},
      {R"({"shelves":[{},{"books":[{},{"authors":[{"born":"1920"}]}]}]})",
       "json: cannot unmarshal string into field shelves[1].books[1].authors[0].born of type int16"},
      {R"({"shelves":{}})", "json: cannot unmarshal object into field shelves of type array"},
      {R"({"shelves":[{"books":[[]]}]})",
       "json: cannot unmarshal array into field shelves[0].books[0] of type object"},
      {R"({"stats":[]})", "json: cannot unmarshal array into field stats of type object"},
      {R"({"library":true})", "json: cannot unmarshal bool into field library of type string"},
      {R"({"library":1})", "json: cannot unmarshal number into field library of type string"},
      {R"({"shelves":[{"books":[{},{"added":12}]}]})",
       "json: cannot unmarshal number into field shelves[0].books[1].added of type time"},
      {R"({"shelves":[{"books":[{"tags":{"genre":"sf","year":1965}}]}]})",
       "json: cannot unmarshal number into field shelves[0].books[0].tags[\"year\"] of type string"},
      {R"({"series":{"Dune":["Dune"],"a\"b":"Emma"}})",
       "json: cannot unmarshal string into field series[\"a\\\"b\"] of type array"},
      {R"({"reading_lists":[["a"],["b",2]]})",
       "json: cannot unmarshal number into field reading_lists[1][1] of type string"},
      {"[]", "json: cannot unmarshal array into the document of type object"},
      {R"("text")", "json: cannot unmarshal string into the document of type object"},
      // Numbers that an unsigned 64-bit member cannot hold.
      {R"({"shelves":[{"books":[{"isbn":-1}]}]})",
       "json: cannot unmarshal number -1 into field shelves[0].books[0].isbn of type uint64"},
      {R"({"shelves":[{"books":[{"isbn":1.5}]}]})",
       "json: cannot unmarshal number 1.5 into field shelves[0].books[0].isbn of type uint64"},
      {R"({"shelves":[{"books":[{"isbn":8e1 }]}]})",
       "json: cannot unmarshal number 8e1 into field shelves[0].books[0].isbn of type uint64"},
      {R"({"shelves":[{"books":[{"isbn":18446744073709551616}]}]})",
       "json: cannot unmarshal number 18446744073709551616 into field shelves[0].books[0].isbn of type "
       "uint64"},
      // Time stamps.
      {R"({"shelves":[{"books":[{"added":"2015-11-17 21:23:35Z"}]}]})",
       "json: cannot parse \"2015-11-17 21:23:35Z\" as an RFC 3339 time in field shelves[0].books[0].added"},
      // Invalid JSON, also inside members the record does not declare.
      {"", "json: unexpected end of JSON input"},
      {" \n", "json: unexpected end of JSON input"},
      {R"({"library":"a"} {})", "json: invalid JSON at offset 16: text after the document"},
      {R"({"library":"a"}x)", "json: invalid JSON at offset 15: text after the document"},
      {R"({"library":"a"} null)", "json: invalid JSON at offset 16: text after the document"},
      {R"({"library":"a")", "json: invalid JSON in the document at offset 14: unexpected end of input"},
      {R"({"library" "a"})", "json: invalid JSON in the document at offset"},
      {R"({"library":"a",})", "json: invalid JSON in the document at offset"},
      {R"({"other":[1,,2]})", "json: invalid JSON in field other[1] at offset"},
      {R"({"other":{"deep":tru}})", "json: invalid JSON in field other.deep at offset 17: invalid literal"},
      {R"({"other":01})", "json: invalid JSON in field other at offset"},
      {R"({"library":"\x"})", "json: invalid JSON in field library at offset"},
      {R"({"other":["ok","a\qb"]})", "json: invalid JSON in field other[1] at offset"},
      {"{\"library\":\"\xff\"}", "json: invalid JSON: invalid UTF-8"},
      {"{\"library\":\"a\nb\"}", "json: invalid JSON: control character in string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // A new record for each case, so that nothing left by one document can bear on the next.
    Catalogue catalogue;
    Error err = Decode(c.json, catalogue);
    ASSERT_TRUE(err.Failed());
    EXPECT_THAT(err.Message(), StartsWith(c.error));
  }
}

// Counterpart of the refusals above: white space may surround a document, but white space alone is
// an unexpected end of input, and even a second null after the document is refused.
TEST(Decode, WhiteSpaceAroundTheDocument) {
  // As a line of a stream ends: a newline after the document is no text.
  for (const char* json : {"{\"library\":\"a\"}\n", " \t\r\n{\"library\":\"a\"} \r\n\t"}) {
    SCOPED_TRACE(json);
    Catalogue c;
    ASSERT_FALSE(Decode(json, c).Failed());
    EXPECT_EQ(c.library, "a");
  }
}

TEST(Decode, RefusesNumbersOutsideTheMember) {
  struct Case {
    const char* json;
    const char* error;
  };
  // The range cases lie one step past an end: 128 and -129 for int8, 4294967296 for uint32. The
  // form counts as well: 1.0 and 1e2 are refused by integer members although 100 would fit an
  // int8, and -0 is refused by an unsigned one. Only an integer member's message quotes the
  // number; a number sent to a bool is a mismatch of types and is named just as "number".
  const Case cases[] = {
      {R"({"stats":{"lowest_floor":128}})",
       "json: cannot unmarshal number 128 into field stats.lowest_floor of type int8"},
      {R"({"stats":{"lowest_floor":-129}})",
       "json: cannot unmarshal number -129 into field stats.lowest_floor of type int8"},
      {R"({"stats":{"branches":256}})",
       "json: cannot unmarshal number 256 into field stats.branches of type uint8"},
      {R"({"stats":{"branches":-1}})",
       "json: cannot unmarshal number -1 into field stats.branches of type uint8"},
      {R"({"stats":{"founded":32768}})",
       "json: cannot unmarshal number 32768 into field stats.founded of type int16"},
      {R"({"stats":{"founded":-32769}})",
       "json: cannot unmarshal number -32769 into field stats.founded of type int16"},
      {R"({"stats":{"staff":65536}})",
       "json: cannot unmarshal number 65536 into field stats.staff of type uint16"},
      {R"({"stats":{"balance":2147483648}})",
       "json: cannot unmarshal number 2147483648 into field stats.balance of type int32"},
      {R"({"stats":{"balance":-2147483649}})",
       "json: cannot unmarshal number -2147483649 into field stats.balance of type int32"},
      {R"({"stats":{"members":4294967296}})",
       "json: cannot unmarshal number 4294967296 into field stats.members of type uint32"},
      {R"({"stats":{"budget":9223372036854775808}})",
       "json: cannot unmarshal number 9223372036854775808 into field stats.budget of type int64"},
      {R"({"stats":{"budget":-9223372036854775809}})",
       "json: cannot unmarshal number -9223372036854775809 into field stats.budget of type int64"},
      {R"({"stats":{"budget":1.0}})",
       "json: cannot unmarshal number 1.0 into field stats.budget of type int64"},
      {R"({"stats":{"visits":-0}})",
       "json: cannot unmarshal number -0 into field stats.visits of type uint64"},
      {R"({"shelves":[{"floor":1e2}]})",
       "json: cannot unmarshal number 1e2 into field shelves[0].floor of type int8"},
      {R"({"fine_per_day":"1"})", "json: cannot unmarshal string into field fine_per_day of type float64"},
      {R"({"open":"true"})", "json: cannot unmarshal string into field open of type bool"},
      {R"({"open":1})", "json: cannot unmarshal number into field open of type bool"},
      {R"({"open":tru})", "json: invalid JSON in field open at offset 8: invalid literal"},
      {R"({"stats":{"visits":"3"}})", "json: cannot unmarshal string into field stats.visits of type uint64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Catalogue catalogue;
    Error err = Decode(c.json, catalogue);
    ASSERT_TRUE(err.Failed());
    // The whole message is compared here, not its start, so these cases also fix where it ends.
    EXPECT_EQ(err.Message(), c.error);
  }
}

// Book is decoded as the document itself, so that the four Unused members stand at the top of the
// path. Their refusals read the same as those of members that are kept.
TEST(Decode, UnusedMembersAreCheckedNotKept) {
  struct Case {
    std::string_view json;
    std::string_view error;  // empty when the document fits
  };
  // The first case has an escaped quote inside the unused summary, which must not be taken for the
  // end of the string. Further down, 4294967296 is one more than a uint32 holds, so the range is
  // checked even though the number is dropped.
  const Case cases[] = {
      {R"({"title":"t","summary":"a\"b","returned":"2015-11-17T21:23:35Z","loans":3,
          "translators":[{"name":"x","born":1900}]})",
       ""},
      {R"({"title":"t","summary":null,"returned":null,"loans":null,"translators":null})", ""},
      {R"({"title":"t"})", ""},
      {R"({"title":"t","summary":7})", "json: cannot unmarshal number into field summary of type string"},
      {R"({"title":"t","summary":{}})", "json: cannot unmarshal object into field summary of type string"},
      {R"({"title":"t","summary":"a\qb"})", "json: invalid JSON in field summary at offset"},
      {R"({"title":"t","returned":"yesterday"})",
       "json: cannot parse \"yesterday\" as an RFC 3339 time in field returned"},
      {R"({"title":"t","loans":-1})", "json: cannot unmarshal number -1 into field loans of type uint32"},
      {R"({"title":"t","loans":4294967296})",
       "json: cannot unmarshal number 4294967296 into field loans of type uint32"},
      {R"({"title":"t","loans":"3"})", "json: cannot unmarshal string into field loans of type uint32"},
      {R"({"title":"t","translators":[{"born":"1900"}]})",
       "json: cannot unmarshal string into field translators[0].born of type int16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Book book;
    const Error err = Decode(c.json, book);
    if (c.error.empty()) {
      ASSERT_FALSE(err.Failed()) << err.Message();
      // The title comes before the unused members and must be stored as usual.
      EXPECT_EQ(book.title, "t");
    } else {
      ASSERT_TRUE(err.Failed());
      EXPECT_THAT(err.Message(), StartsWith(c.error));
    }
  }
}

TEST(Decoder, OneDecoderForManyDocuments) {
  // A kept decoder must carry nothing from one document to the next: not
  // the values, not the text of a longer one, not a failure.
  Decoder decoder;
  // The largest document comes first, so that text left in the decoder's buffers would lie behind
  // the shorter ones that follow.
  std::string whole(kFullCatalogue);
  Catalogue first;
  ASSERT_FALSE(decoder.DecodeInPlace(whole, first).Failed());

  Shelf shelf;
  ASSERT_FALSE(decoder.Decode(R"({"name":"C","books":[{"title":"Emma"}]})", shelf).Failed());
  EXPECT_EQ(shelf.books.at(0).title, "Emma");
  // Two kinds of failure in a row, a value of the wrong type deep in a path and a string that
  // never ends. The path and the error of the first must not show in the second.
  Catalogue bad;
  EXPECT_EQ(decoder.Decode(R"({"shelves":[{"books":[{"isbn":"x"}]}]})", bad).Message(),
            "json: cannot unmarshal string into field shelves[0].books[0].isbn of type uint64");
  EXPECT_THAT(decoder.Decode(R"({"library":"cut short)", bad).Message(), HasSubstr("invalid JSON"));
  Catalogue next;
  // A variable of its own rather than a literal, because decoding in place needs a string it may
  // write to.
  std::string small = R"({"library":"L","shelves":[{"name":"D"}]})";
  ASSERT_FALSE(decoder.DecodeInPlace(small, next).Failed());
  EXPECT_EQ(next.library, "L");
  ASSERT_EQ(next.shelves.size(), 1u);
  // Shelf D brings no books, so any found here would have come from an earlier document.
  EXPECT_TRUE(next.shelves[0].books.empty());

  Catalogue again;
  // The full document once more, after failures and shorter texts, by the copying route this time.
  ASSERT_FALSE(decoder.Decode(kFullCatalogue, again).Failed());
  EXPECT_EQ(again.stats.visits, UINT64_MAX);
  EXPECT_EQ(again.shelves.at(0).books.at(1).title, "Odyssey");
}

// The shelves of a catalogue handed over one by one instead of kept.
struct ShelfNames final : Sink<Shelf> {
  // Clearing is noted in the same list as the elements and erases nothing, so the order of the
  // calls stays visible to the tests.
  void Clear() override { names.push_back("clear"); }
  // Writes name and number of books, so shelf A with two books gives "A/2" and a shelf without
  // either gives "/0".
  void Add(Shelf& shelf) override { names.push_back(shelf.name + "/" + std::to_string(shelf.books.size())); }
  std::vector<std::string> names;
};

// Shares two keys with Catalogue. The other keys of the full document are undeclared here and are
// read over.
struct StreamedCatalogue {
  std::string library;
  // Stores no shelves. The sink is a plain pointer that the tests aim at a local object, which has
  // to live as long as decoding goes on.
  Each<Shelf> shelves;

  static constexpr auto kJsonFields =
      Fields(Field("library", &StreamedCatalogue::library), Field("shelves", &StreamedCatalogue::shelves));
};

TEST(Decode, EachHandsElementsOverAsAList) {
  ShelfNames sink;
  StreamedCatalogue c;
  c.shelves.sink = &sink;
  ASSERT_FALSE(Decode(kFullCatalogue, c).Failed());
  // The sink is cleared when the list opens, before the first element, even though it has received
  // nothing yet.
  EXPECT_THAT(sink.names, ElementsAre("clear", "A/2", "B/0"));

  // Each element is decoded afresh; a later list or null replaces the earlier.
  sink.names.clear();
  ASSERT_FALSE(
      Decode(R"({"shelves":[{"name":"A","books":[{}]},{"floor":1}],"shelves":null,"shelves":[{"name":"C"}]})",
             c)
          .Failed());
  // Three calls of Clear for three values of the key: the first list, the null and the last list.
  // The second shelf gives only a floor and arrives as "/0", so the name and the book of the shelf
  // before it were not carried over.
  EXPECT_THAT(sink.names, ElementsAre("clear", "A/1", "/0", "clear", "clear", "C/0"));

  // The same errors as a std::vector member, with the same paths; the
  // elements before the failure were handed over.
  sink.names.clear();
  const std::string bad = R"({"shelves":[{"name":"A"},{"books":[{"isbn":"x"}]}]})";
  Catalogue kept;
  const Error want = Decode(bad, kept);
  EXPECT_EQ(want.Message(),
            "json: cannot unmarshal string into field shelves[1].books[0].isbn of type uint64");
  EXPECT_EQ(Decode(bad, c).Message(), want.Message());
  // Shelf A was complete and had been handed over. The second shelf failed inside its books and
  // never reached Add.
  EXPECT_THAT(sink.names, ElementsAre("clear", "A/0"));
  EXPECT_EQ(Decode(R"({"shelves":{}})", c).Message(), Decode(R"({"shelves":{}})", kept).Message());
  // The list holds two faults, a number where a record belongs and a comma before the bracket.
  // Both ways of decoding must report the same one.
  EXPECT_EQ(Decode(R"({"shelves":[1,]})", c).Message(), Decode(R"({"shelves":[1,]})", kept).Message());

  // Without a sink the elements are checked and dropped.
  StreamedCatalogue unsunk;
  EXPECT_FALSE(Decode(kFullCatalogue, unsunk).Failed());
  EXPECT_EQ(Decode(bad, unsunk).Message(), want.Message());
}

// The shelves of a catalogue as their sink sees them, and the error, when
// decoded whole and in pieces of the given window.
struct Outcome {
  std::string error;
  std::string library;
  std::vector<std::string> names;
  // Compares error, library and names alike, so SameOutcome first has to take out the differences
  // that are allowed.
  bool operator==(const Outcome&) const = default;
};

// Takes the text by value to have a buffer of its own for decoding in place. An empty error stands
// for success, and the comparisons below depend on that.
Outcome DecodeWhole(std::string text) {
  ShelfNames sink;
  StreamedCatalogue c;
  c.shelves.sink = &sink;
  Outcome out;
  out.error = DecodeInPlace(text, c).Message();
  out.library = c.library;
  out.names = sink.names;
  return out;
}

// The decoder is the caller's, so that one decoder goes through many texts and windows and
// anything it carried over would show as a different outcome.
Outcome DecodeInPiecesOf(std::string text, size_t window, Decoder& decoder) {
  const std::string before = text;
  ShelfNames sink;
  StreamedCatalogue c;
  c.shelves.sink = &sink;
  Outcome out;
  // The list is named twice, by its key for finding it in the text and by its member for receiving
  // the elements.
  out.error = decoder.DecodeInPieces(text, c, "shelves", c.shelves, window).Message();
  out.library = c.library;
  out.names = sink.names;
  // An EXPECT rather than an ASSERT, because an ASSERT returns without a value and cannot be used
  // in a function that returns one.
  EXPECT_EQ(text, before) << "the text is restored";
  return out;
}

// The outcome of the text given to a StreamedList in pieces of the given
// size; none when the list says that it was lost.
std::optional<Outcome> StreamedOutcomeOf(std::string_view text, size_t window, size_t piece,
                                         Decoder& decoder) {
  // The sink and the record are declared before the list that feeds them, so they are destroyed
  // after it.
  ShelfNames sink;
  StreamedCatalogue c;
  c.shelves.sink = &sink;
  StreamedList streamed(decoder, c, "shelves", c.shelves, window);
  bool taken = true;
  // Stops at the first piece that is not taken. substr shortens the last piece: 25 bytes in pieces
  // of 11 arrive as 11, 11 and 3. An empty text makes no call at all, so Finish alone must give
  // its error. A piece size of 0 would never advance.
  for (size_t at = 0; at < text.size() && taken; at += piece) taken = streamed.Add(text.substr(at, piece));
  const std::optional<Error> error = streamed.Finish();
  if (!error.has_value()) return std::nullopt;
  // An outcome must not follow a refused piece: once Add has returned false, Finish has to report
  // the loss.
  EXPECT_TRUE(taken) << "a list that took every piece";
  Outcome out;
  out.error = error->Message();
  out.library = c.library;
  out.names = sink.names;
  return out;
}

// What the sink holds in the end: what it was given after it was last
// cleared. After a failure, that is left unspecified.
bool SameOutcome(Outcome a, Outcome b) {
  // Works on copies, hence the parameters by value. The two ways of decoding may differ in how
  // often they clear the sink and, after a failure, in how far they got, but not in the error or
  // the library.
  for (Outcome* o : {&a, &b}) {
    const auto last = std::find(o->names.rbegin(), o->names.rend(), "clear");
    // base() of a reverse iterator points one past the element found, so the erased range takes in
    // the last "clear" itself: {"clear", "A/1", "clear", "C/0"} becomes {"C/0"}. Without any
    // "clear" the names stay as they are.
    if (last != o->names.rend()) o->names.erase(o->names.begin(), last.base());
    if (!o->error.empty()) o->names.clear();
  }
  return a == b;
}

TEST(Decoder, InPiecesAsWhole) {
  // Its strings contain "},{", "]," and "}, ]", which look like the ends of elements and lists.
  // Cutting the text at one of them would split the shelf.
  const std::string shelf = R"({"name":"A},{\"x\"],","floor":1,"books":[{"title":"}, ]"},{"title":"t"}]})";
  // Besides good documents there are lists that are empty, repeated, null or not lists at all, the
  // key nested in another member, used as a value or written with an escape, and faults before,
  // between, inside and after the elements. Each must come out as it does when decoded whole.
  const std::vector<std::string> documents = {
      R"({"library":"L","shelves":[)" + shelf + "," + shelf + R"(, {"name":"B"} ,{"name":"C","books":[]}]})",
      R"({"library":"L","shelves":[]})",
      // An element longer than the window whose only "}," lies early in it
      // (windows once ended there again and again).
      R"({"shelves":[{"x":{},"name":"yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy"}]})",
      // And one with "}," inside a string as well.
      R"({"shelves":[{"x":{},"name":"p},qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"},{"name":"B"}]})",
      R"({"library":"L","shelves":[ ] , "x": [1,{"a":"]"}]})",
      R"( { "shelves" : [ {"name":"A"} , {"name":"B"} ] , "library" : "after" } )",
      R"({"x":{"shelves":[{"name":"no"}]},"y":["shelves"],"shelves":[{"name":"yes"}]})",
      R"({"shelves":[{"name":"A"}],"shelves":[{"name":"B"}]})",
      R"({"shelves":null})",
      R"({"shelves":{}})",
      R"({"library":"L"})",
      R"({"sh\u0065lves":[{"name":"esc"}],"shelves":[{"name":"A"}]})",
      R"({"shelves":[{"name":"A"},{"name":"B","floor":"x"},{"name":"C"}]})",
      R"({"shelves":[{"name":"A"},{"name":"B"},]})",
      R"({"shelves":[{"name":"A"},,{"name":"B"}]})",
      R"({"shelves":[{"name":"A"} {"name":"B"}]})",
      R"({"shelves":[{"name":"A"},{"name":"B"}})",
      R"({"shelves":[{"name":"A"},{"name":"B"}]} x)",
      R"({"shelves":[{"name":"A"},{"name":"B"}])",
      R"({"shelves":[{"name":"A"},{"name":"B)",
      R"({"shelves":[{"name":"A"},1,{"name":"B"}]})",
      R"({"shelves":[{"name":"A"},[{"name":"B"}]]})",
      R"({"shelves":[{"name":"A"},{"name":"\q"}]})",
      R"({"shelves":[{"name":"A"},{"name":"B","books":[{"title":"x"}}]})",
      R"({"library":1,"shelves":[{"name":"A"}]})",
      R"([{"shelves":[]}])",
      "",
  };
  // One decoder for each document, window and piece size below, failures included.
  Decoder decoder;
  for (const std::string& doc : documents) {
    const Outcome whole = DecodeWhole(doc);
    for (const size_t window :
         {size_t{1}, size_t{2}, size_t{5}, size_t{16}, size_t{17}, size_t{40}, size_t{1000}}) {
      // Windows run from a single byte, smaller than any shelf, to 1000 bytes, more than any of
      // these documents has.
      const Outcome pieces = DecodeInPiecesOf(doc, window, decoder);
      EXPECT_TRUE(SameOutcome(pieces, whole))
          << doc << " in windows of " << window << ": " << whole.error << " / " << pieces.error << " "
          << ::testing::PrintToString(pieces.names) << " / " << ::testing::PrintToString(whole.names);
      // Arriving in pieces, the same outcome; it is lost only for a
      // document that fails, once the text read is let go.
      for (const size_t piece : {size_t{1}, size_t{3}, size_t{11}, size_t{64}, doc.size() + 1}) {
        const std::optional<Outcome> streamed = StreamedOutcomeOf(doc, window, piece, decoder);
        if (!streamed.has_value()) {
          // A loss is accepted only where whole decoding fails too. A good document must never be
          // reported as lost.
          EXPECT_NE(whole.error, "") << doc << " in windows of " << window << ", pieces of " << piece;
          continue;
        }
        EXPECT_TRUE(SameOutcome(*streamed, whole))
            << doc << " in windows of " << window << ", pieces of " << piece << ": " << whole.error << " / "
            << streamed->error;
      }
    }
  }
  // Many elements, some larger than the window.
  std::string many = R"({"library":"many","shelves":[)";
  // Shelf i gets i % 7 books, so the sizes keep changing: shelf 9 has two and shelf 7 none. With
  // six books a shelf is longer than the 64-byte window, and each title again holds "},".
  for (int i = 0; i < 200; ++i) {
    if (i > 0) many += ",";
    many += R"({"name":"s)" + std::to_string(i) + R"(","books":[)";
    for (int b = 0; b < i % 7; ++b) many += std::string(b > 0 ? "," : "") + R"({"title":"b},"})";
    many += "]}";
  }
  many += "]}";
  const Outcome whole = DecodeWhole(many);
  // One "clear" and 200 shelves. This makes sure that the yardstick itself is right before
  // anything is compared with it.
  ASSERT_EQ(whole.names.size(), 201u);
  EXPECT_EQ(whole.names.front(), "clear");
  for (const size_t window : {size_t{1}, size_t{64}, size_t{300}, size_t{4096}}) {
    EXPECT_TRUE(SameOutcome(DecodeInPiecesOf(many, window, decoder), whole)) << window;
    for (const size_t piece : {size_t{7}, size_t{1000}}) {
      const std::optional<Outcome> streamed = StreamedOutcomeOf(many, window, piece, decoder);
      // The document is good, so being lost is no longer excused here as it is in the loop above.
      ASSERT_TRUE(streamed.has_value()) << window << " " << piece;
      EXPECT_TRUE(SameOutcome(*streamed, whole)) << window << " " << piece;
    }
  }
}

TEST(StreamedList, SaysWhenTheOutcomeIsLost) {
  // Small windows over many elements: the text let go of is most of it.
  std::string many = R"({"library":"L","shelves":[)";
  // Gives shelves s0 to s999 of 13 to 15 bytes each, close to 16,000 bytes in all against a window
  // of 256.
  for (int i = 0; i < 1000; ++i)
    many += std::string(i > 0 ? "," : "") + R"({"name":"s)" + std::to_string(i) + "\"}";
  const std::string tail = "]}";
  Decoder decoder;
  const std::optional<Outcome> good = StreamedOutcomeOf(many + tail, 256, 100, decoder);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->error, "");
  EXPECT_EQ(good->library, "L");
  // One "clear" and 1000 shelves: letting go of text along the way must not drop or repeat an
  // element.
  ASSERT_EQ(good->names.size(), 1001u);
  EXPECT_EQ(good->names.back(), "s999/0");

  // A fault in the middle, after the windows before it are gone: the
  // outcome is lost...
  std::string bad = many + tail;
  // The search takes in the quotes, six characters in all. Replacing them with 500 turns the name
  // into a number, which is valid JSON of the wrong type.
  const size_t fault = bad.find(R"("s500")");
  bad.replace(fault, 6, "500");
  EXPECT_FALSE(StreamedOutcomeOf(bad, 256, 100, decoder).has_value());
  // ...while with one window for all, the whole text is kept and gives the
  // error of the whole decoding.
  const std::optional<Outcome> kept = StreamedOutcomeOf(bad, bad.size() + 1, 100, decoder);
  // The window is one byte longer than the text, so nothing has been let go when the fault is met
  // and the path can still count up to shelves[500].
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->error, "json: cannot unmarshal number into field shelves[500].name of type string");
  // A document whose list does not open within the first window is kept
  // whole.
  const std::string late = R"({"library":")" + std::string(1000, 'x') + R"(","shelves":[{"name":"a"}]})";
  // The key shelves comes only after more than 1000 bytes of library, far beyond the window of
  // 256.
  const std::optional<Outcome> whole = StreamedOutcomeOf(late, 256, 100, decoder);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->error, "");
  EXPECT_EQ(whole->names.back(), "a/0");
}

TEST(Decoder, ReleaseGivesTheBuffersBack) {
  Decoder decoder;
  Catalogue first;
  ASSERT_FALSE(decoder.Decode(kFullCatalogue, first).Failed());
  // The decoder must stay usable after a release and get itself new buffers for the next document.
  decoder.Release();
  Catalogue second;
  ASSERT_FALSE(decoder.Decode(kFullCatalogue, second).Failed());
  EXPECT_EQ(second.shelves.at(0).books.at(1).title, "Odyssey");
  decoder.Release();
  // A second release directly after the first has nothing left to give back and must do no harm,
  // as the decoding in place that follows shows.
  decoder.Release();
  std::string text(kFullCatalogue);
  Catalogue third;
  ASSERT_FALSE(decoder.DecodeInPlace(text, third).Failed());
  EXPECT_EQ(third.stats.visits, UINT64_MAX);
}

TEST(Decoder, DocumentsCutShortAreRefused) {
  // A document split anywhere (mid-string, mid-number, mid-literal) is
  // refused, whether copied or read in place from a buffer that still holds
  // the rest of it past its end; the two parts joined decode whole.
  const std::string text = R"({"library":"L","open":true,"stats":{"visits":12345},)"
                           R"("shelves":[{"name":"A","books":[{"title":"Dune","price":9.5,)"
                           R"("added":"2015-11-17T21:23:35Z","lent":false,"other":null}]}]})";
  Decoder decoder;
  // Stops before the full length, since the whole text is valid. A cut at 0 leaves an empty text,
  // which has a message of its own, hence the two forms allowed below.
  for (size_t cut = 0; cut < text.size(); ++cut) {
    SCOPED_TRACE(text.substr(0, cut));
    Catalogue c;
    const Error copied = decoder.Decode(std::string_view(text).substr(0, cut), c);
    ASSERT_TRUE(copied.Failed());
    EXPECT_THAT(copied.Message(), ::testing::AnyOf(StartsWith("json: invalid JSON"),
                                                   ::testing::Eq("json: unexpected end of JSON input")));
    std::string part = text;
    // Shrinking with resize keeps the buffer and so the old bytes behind the new end. Taking a
    // substr would give a new buffer without them and test nothing further.
    part.resize(cut);
    const Error in_place = decoder.DecodeInPlace(part, c);
    EXPECT_EQ(in_place.Message(), copied.Message());
    // The text has to be as it was after a failure too, not just after a success.
    EXPECT_EQ(part, text.substr(0, cut));
  }
  // Falls between "Du" and "ne", the middle of a string.
  const size_t mid_string = text.find("Dune") + 2;
  Catalogue c;
  ASSERT_FALSE(decoder.Decode(text.substr(0, mid_string) + text.substr(mid_string), c).Failed());
  ASSERT_EQ(c.shelves.size(), 1u);
  EXPECT_EQ(c.shelves[0].books.at(0).title, "Dune");
  EXPECT_EQ(c.stats.visits, 12345u);

  // A literal cut short at the end of the buffer is not completed by what
  // lay there before.
  std::string null_cut = "null";
  // Leaves "nul". A null document succeeds and changes nothing, so a reader that completed the
  // literal would show here as a success.
  null_cut.resize(3);
  EXPECT_THAT(decoder.DecodeInPlace(null_cut, c).Message(), HasSubstr("invalid JSON"));
}

// A subject index, each topic holding its subtopics: its decoding recurses as
// deep as the document.
struct Topic {
  std::string name;
  // std::vector may be declared with a type that is still incomplete since C++17, which lets a
  // topic hold a list of topics.
  std::vector<Topic> subtopics;

  static constexpr auto kJsonFields =
      Fields(Field("name", &Topic::name), Field("subtopics", &Topic::subtopics));
};

// open repeated levels times, then middle, then close as often.
std::string Nest(size_t levels, std::string_view open, std::string_view close, std::string_view middle = "") {
  // Nest(2, "[", "]", "0") gives "[[0]]". With 0 levels only the middle is left.
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += open;
  text += middle;
  for (size_t i = 0; i < levels; ++i) text += close;
  return text;
}

std::string TooDeepAt(size_t offset) {
  // Spells out the limit as 512, so this text has to change together with kMaxDepth.
  return "json: the document nests too deeply at offset " + std::to_string(offset) +
         ": more than 512 levels of arrays and objects";
}

TEST(Decode, NestingUpToTheLimit) {
  // Stops the build if the limit moves away from the number written in TooDeepAt.
  static_assert(kMaxDepth == 512);
  // The document's own object is the first level.
  const std::string other = R"({"other":)";
  const std::string member = R"({"a":)";
  Decoder decoder;
  Catalogue c;
  // The outer object and 511 arrays make exactly 512 levels, the most that is accepted.
  EXPECT_FALSE(decoder.Decode(other + Nest(kMaxDepth - 1, "[", "]") + "}", c).Failed());
  EXPECT_FALSE(decoder.Decode(other + Nest(kMaxDepth - 1, member, "}", "0") + "}", c).Failed());
  // One level more fails, at the bracket that opens it.
  EXPECT_EQ(decoder.Decode(other + Nest(kMaxDepth, "[", "]") + "}", c).Message(),
            TooDeepAt(other.size() + kMaxDepth - 1));
  // The outer text is 9 bytes and the document's own object is level 1, so the 512th nested value
  // opens level 513. For arrays of one byte each that is offset 9 + 511 = 520, and for objects of
  // 5 bytes each 9 + 5 * 511 = 2564.
  EXPECT_EQ(decoder.Decode(other + Nest(kMaxDepth, member, "}", "0") + "}", c).Message(),
            TooDeepAt(other.size() + member.size() * (kMaxDepth - 1)));
  // The count starts afresh with each document.
  EXPECT_FALSE(decoder.Decode(other + Nest(kMaxDepth - 1, "[", "]") + "}", c).Failed());

  // Decoded members: each topic is two levels.
  const std::string node = R"({"name":"n","subtopics":[)";
  // 256 topics, since each one opens an object and its list of subtopics.
  const size_t nodes = kMaxDepth / 2;
  Topic topic;
  // 255 topics around the leaf take 510 levels and the leaf's own object is the 511th. It gives no
  // list, so the limit is not reached.
  ASSERT_FALSE(decoder.Decode(Nest(nodes - 1, node, "]}", R"({"name":"leaf"})"), topic).Failed());
  const Topic* leaf = &topic;
  while (!leaf->subtopics.empty()) leaf = &leaf->subtopics[0];
  EXPECT_EQ(leaf->name, "leaf");
  // Past the limit only an array or object is too deep: null is no level,
  // and other types do not fit.
  const std::string deepest = Nest(nodes - 1, node, "]}", R"({"subtopics":[X]})");
  const size_t x = deepest.find('X');
  // Each case replaces X in a copy, so that the offset x stays good for the next one.
  EXPECT_FALSE(decoder.Decode(std::string(deepest).replace(x, 1, "null"), topic).Failed());
  EXPECT_EQ(decoder.Decode(std::string(deepest).replace(x, 1, "[]"), topic).Message(), TooDeepAt(x));
  EXPECT_EQ(decoder.Decode(std::string(deepest).replace(x, 1, "{}"), topic).Message(), TooDeepAt(x));
  std::string path = "subtopics[0]";
  // Adds 255 steps to the first, 256 in all: one for each outer topic and one for the list inside
  // the last object.
  for (size_t i = 1; i < nodes; ++i) path += ".subtopics[0]";
  EXPECT_EQ(decoder.Decode(std::string(deepest).replace(x, 1, "7"), topic).Message(),
            "json: cannot unmarshal number into field " + path + " of type object");
}

TEST(Decode, DeepDocumentsFailCleanly) {
  // Far deeper than any stack would hold, were reading not bounded.
  constexpr size_t kDeep = 300'000;
  const std::string arrays = Nest(kDeep, "[", "]");
  const std::string other = R"({"other":)";
  // Ends inside a book at a key that Book does not declare, so the decoder has gone through five
  // levels of records and lists before it reads over the value.
  const std::string extra = R"({"shelves":[{"books":[{"extra":)";
  struct Case {
    std::string what;
    std::string json;
    std::string error;
  };
  // With five levels open, 507 arrays still fit and the 508th fails, at extra.size() + 507, which
  // is kMaxDepth - 5 past the start. Arrays sent to shelves fail sooner, at the first element that
  // is not a record. Unclosed arrays reach the limit long before the input ends, so the depth is
  // what gets reported.
  const Case cases[] = {
      {"arrays in an ignored member", other + arrays + "}", TooDeepAt(other.size() + kMaxDepth - 1)},
      {"objects in an ignored member", other + Nest(kDeep, R"({"a":)", "}", "0") + "}",
       TooDeepAt(other.size() + 5 * (kMaxDepth - 1))},
      // The document, shelves, the shelf, books and the book are five levels.
      {"in an ignored member of a decoded record", extra + arrays + "}]}]}",
       TooDeepAt(extra.size() + kMaxDepth - 5)},
      // The first failure ends the decoding.
      {"in a decoded member that does not hold arrays", R"({"shelves":)" + arrays + "}",
       "json: cannot unmarshal array into field shelves[0] of type object"},
      {"unclosed arrays", other + std::string(kDeep, '['), TooDeepAt(other.size() + kMaxDepth - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new decoder for each case, which must then read a second, good document after the failure.
    Decoder decoder;
    Catalogue catalogue;
    Error err = decoder.Decode(c.json, catalogue);
    EXPECT_EQ(err.Message(), c.error);
    // The kept decoder reads the next document.
    EXPECT_FALSE(decoder.Decode(R"({"shelves":[{"name":"a"}]})", catalogue).Failed());
  }

  // In decoded members all the way down: each topic is two levels.
  const std::string node = R"({"subtopics":[)";
  Topic topic;
  // The opening text is 14 bytes and two levels, so 256 of them fill the 512 levels and the next
  // object fails at 14 * 256 = 3584. Decoded members thus meet the same limit as ignored ones.
  EXPECT_EQ(Decode(Nest(kDeep, node, "]}", "{}"), topic).Message(), TooDeepAt(node.size() * kMaxDepth / 2));
}

// A loan record where null means "none", as a Go pointer would read it.
struct Loan {
  std::optional<std::string> reader;
  std::optional<uint32_t> days;
  std::optional<Author> author;
  // The optional sits inside the list, so a null entry keeps its place and the entries after it
  // keep their positions.
  std::vector<std::optional<Author>> co_authors;
  // The optional is around the list here: null empties the optional, while [] gives a list with no
  // elements. A plain list member ends up empty for both.
  std::optional<std::vector<std::string>> notes;

  static constexpr auto kJsonFields =
      Fields(Field("reader", &Loan::reader), Field("days", &Loan::days), Field("author", &Loan::author),
             Field("co_authors", &Loan::co_authors), Field("notes", &Loan::notes));
};

TEST(Decode, OptionalMembers) {
  // One record goes through three documents in turn, and the later checks count on what the
  // earlier documents left in it.
  Loan loan;
  ASSERT_FALSE(Decode(R"({"reader":"Ann","days":14,"author":{"name":"Le Guin"},
                          "co_authors":[{"name":"A"},null,{"born":-5}],"notes":[]})",
                      loan)
                   .Failed());
  EXPECT_EQ(loan.reader, "Ann");
  EXPECT_EQ(loan.days, 14u);
  ASSERT_TRUE(loan.author);
  EXPECT_EQ(loan.author->name, "Le Guin");
  // Null entries of a list stay, as empty optionals.
  ASSERT_EQ(loan.co_authors.size(), 3u);
  EXPECT_EQ(loan.co_authors[0]->name, "A");
  EXPECT_FALSE(loan.co_authors[1]);
  EXPECT_EQ(loan.co_authors[2]->born, -5);
  // An empty list is a value, not null.
  ASSERT_TRUE(loan.notes);
  EXPECT_TRUE(loan.notes->empty());

  // A record that is there already is decoded into: its missing members stay.
  ASSERT_FALSE(Decode(R"({"author":{"born":1929}})", loan).Failed());
  EXPECT_EQ(loan.author->name, "Le Guin");
  // Only born was given, so the name beside it is still that of the first document. Building a new
  // Author would have lost it.
  EXPECT_EQ(loan.author->born, 1929);

  // Null empties every kind; missing members keep their values.
  ASSERT_FALSE(Decode(R"({"reader":null,"days":null,"author":null,"notes":null})", loan).Failed());
  EXPECT_FALSE(loan.reader);
  EXPECT_FALSE(loan.days);
  EXPECT_FALSE(loan.author);
  EXPECT_FALSE(loan.notes);
  // The last two documents do not mention co_authors, so its three entries are still there, the
  // null one included.
  EXPECT_EQ(loan.co_authors.size(), 3u);
}

TEST(Decode, OptionalMembersRefuseWhatTheValueRefuses) {
  struct Case {
    const char* json;
    const char* error;
  };
  // The messages name the type inside the optional, string or uint32. Accepting null must not
  // loosen the reading of the literal: the shortened nul and the overlong nulll are both invalid
  // JSON, and the path still leads to the member or list entry.
  const Case cases[] = {
      {R"({"reader":1})", "json: cannot unmarshal number into field reader of type string"},
      {R"({"days":-1})", "json: cannot unmarshal number -1 into field days of type uint32"},
      {R"({"co_authors":[null,{"name":true}]})",
       "json: cannot unmarshal bool into field co_authors[1].name of type string"},
      {R"({"author":nul})", "json: invalid JSON in field author at offset"},
      {R"({"co_authors":[nulll]})", "json: invalid JSON in field co_authors[0] at offset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Loan loan;
    Error err = Decode(c.json, loan);
    ASSERT_TRUE(err.Failed());
    EXPECT_THAT(err.Message(), StartsWith(c.error));
  }
}

}  // namespace
}  // namespace platform::json
