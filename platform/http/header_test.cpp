/*
 * Pins down the canonical form of names, the bytes allowed in names and values, and how Header
 * groups values under one name. The first two tests call the free functions alone; the last drives
 * one Header through Add, Set and Del in sequence, so its later expectations depend on the earlier
 * steps.
 */
#include "platform/http/header.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform::http {
namespace {

using ::testing::ElementsAre;

TEST(CanonicalHeaderKey, Table) {
  struct Case {
    const char* name;
    const char* canonical;
  };
  const Case cases[] = {
      {"content-type", "Content-Type"},
      {"CONTENT-TYPE", "Content-Type"},
      {"Content-Type", "Content-Type"},
      {"www-authenticate", "Www-Authenticate"},
      {"x-MULTI-value", "X-Multi-Value"},
      {"etag", "Etag"},
      {"a", "A"},
      {"-x", "-X"},
      {"x--y", "X--Y"},
      {"x-", "X-"},
      {"1a-2b", "1a-2b"},
      {"foo_bar", "Foo_bar"},
      {"", ""},
      // Not a token: left as it is.
      {"with space", "with space"},
      {"colon:name", "colon:name"},
      {"caf\xc3\xa9-x", "caf\xc3\xa9-x"},
  };
  // The name is printed on failure, as the loop does not stop at the first bad row.
  for (const Case& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.name), c.canonical) << c.name;
}

TEST(HeaderValidity, NamesAndValues) {
  EXPECT_TRUE(ValidHeaderName("X-Custom_1.2~"));
  EXPECT_FALSE(ValidHeaderName(""));
  EXPECT_FALSE(ValidHeaderName("Bad Name"));
  EXPECT_FALSE(ValidHeaderName("Bad:Name"));

  EXPECT_TRUE(ValidHeaderValue(""));
  // The tab and the bytes from 0x80 up are allowed.
  EXPECT_TRUE(ValidHeaderValue("bearer abc\tdef caf\xc3\xa9"));
  EXPECT_FALSE(ValidHeaderValue("bearer token\n"));
  EXPECT_FALSE(ValidHeaderValue("a\rb"));
  // The explicit length keeps the NUL inside the value; a plain literal would end at "a".
  EXPECT_FALSE(ValidHeaderValue(std::string("a\0b", 3)));
  EXPECT_FALSE(ValidHeaderValue("a\x7f"));
}

TEST(Header, ValuesByCanonicalName) {
  Header h;
  h.Add("x-multi", "one");
  h.Add("content-type", "text/plain");
  h.Add("X-MULTI", "two");
  EXPECT_EQ(h.Get("X-Multi"), "one");
  EXPECT_THAT(h.Values("x-multi"), ElementsAre("one", "two"));
  EXPECT_EQ(h.Get("missing"), "");
  EXPECT_TRUE(h.Values("missing").empty());

  std::vector<std::string> names;
  // The second "x-multi" joined the first entry, so it neither repeats the name nor moves it
  // behind Content-Type.
  for (const auto& [name, values] : h) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("X-Multi", "Content-Type"));

  h.Set("x-multi", "three");
  EXPECT_THAT(h.Values("X-Multi"), ElementsAre("three"));
  h.Del("CONTENT-type");
  EXPECT_FALSE(h.Has("Content-Type"));
  EXPECT_TRUE(h.Has("x-multi"));
}

}  // namespace
}  // namespace platform::http
