#include "platform/aws/shared_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/json/decode.h"
#include "tests/support/test_support.h"

namespace platform::aws {
namespace {

using Plain = std::map<std::string, std::map<std::string, std::string>>;

std::string Fixture(std::string_view name) {
  const char* root = std::getenv("TARNWATCH_TEST_FIXTURES");  // NOLINT(concurrency-mt-unsafe)
  EXPECT_NE(root, nullptr);
  return testsupport::ReadFile(std::string(root ? root : ".") + "/aws/" + std::string(name));
}

Plain ToPlain(const std::map<std::string, Properties, std::less<>>& sections) {
  Plain plain;
  for (const auto& [name, properties] : sections) plain[name] = {properties.begin(), properties.end()};
  return plain;
}

SharedFiles Parse(std::string_view config, std::string_view credentials = {}) {
  SharedFiles files;
  ParseSharedFile(config, false, files);
  ParseSharedFile(credentials, true, files);
  return files;
}

// The cross-SDK parser suite. Where it expects an error, our reading does
// what the Go SDK does instead: it never fails on syntax and skips the line
// it cannot use. What each of those cases then yields:
const std::map<std::string, Plain> kInsteadOfError = {
    // "[profile foo" is no section line; there is nothing else on it.
    {"Profile definitions must end with brackets.", {}},
    // A property before any section has nowhere to go.
    {"Properties must be defined in a profile.", {}},
    // A property without a name is dropped.
    {"Property key cannot be empty.", {{"foo", {}}}},
    // "key : value" is a property: ':' separates key and value as '=' does.
    {"Property definitions must contain an equals sign.", {{"foo", {{"key", "value"}}}}},
    // A continuation with no property before it is dropped.
    {"Continuations cannot be used outside of a profile.", {}},
    {"Continuations cannot be used outside of a property.", {{"foo", {}}}},
    {"Continuations reset with profile definitions.", {{"foo", {{"name", "value"}}}}},
    {"Invalid continuation", {{"foo", {{"name", "value"}}}}},
    // A sub-property line without '=' or without a name is dropped; the
    // property keeps its empty value.
    {"Invalid sub-property definitions cause an error.", {{"foo", {{"s3", ""}}}}},
    {"Sub-property definitions cannot have an empty name.", {{"foo", {{"s3", ""}}}}},
};

struct SuiteInput {
  std::string configFile;       // NOLINT(readability-identifier-naming): the suite's names
  std::string credentialsFile;  // NOLINT(readability-identifier-naming)
  static constexpr auto kJsonFields =
      json::Fields(json::Field("configFile", &SuiteInput::configFile),
                   json::Field("credentialsFile", &SuiteInput::credentialsFile));
};
struct SuiteProfiles {
  Plain profiles;
  Plain sso_sessions;
  static constexpr auto kJsonFields = json::Fields(json::Field("profiles", &SuiteProfiles::profiles),
                                                   json::Field("sso_sessions", &SuiteProfiles::sso_sessions));
};
struct SuiteOutput {
  SuiteProfiles config;
  std::string error_containing;
  static constexpr auto kJsonFields =
      json::Fields(json::Field("config", &SuiteOutput::config),
                   json::Field("errorContaining", &SuiteOutput::error_containing));
};
struct SuiteCase {
  std::string name;
  SuiteInput input;
  SuiteOutput output;
  static constexpr auto kJsonFields =
      json::Fields(json::Field("name", &SuiteCase::name), json::Field("input", &SuiteCase::input),
                   json::Field("output", &SuiteCase::output));
};
struct Suite {
  std::vector<SuiteCase> tests;
  static constexpr auto kJsonFields = json::Fields(json::Field("tests", &Suite::tests));
};

TEST(ParseSharedFile, ProfileParserSuite) {
  Suite suite;
  ASSERT_FALSE(json::Decode(Fixture("config/profile-parser-tests.json"), suite).Failed());
  ASSERT_FALSE(suite.tests.empty());
  for (const SuiteCase& c : suite.tests) {
    SCOPED_TRACE(c.name);
    const SharedFiles files = Parse(c.input.configFile, c.input.credentialsFile);
    if (!c.output.error_containing.empty()) {
      const auto instead = kInsteadOfError.find(c.name);
      ASSERT_NE(instead, kInsteadOfError.end()) << "an error case without a decided result";
      EXPECT_EQ(ToPlain(files.profiles), instead->second);
      continue;
    }
    EXPECT_EQ(ToPlain(files.profiles), c.output.config.profiles);
    EXPECT_EQ(ToPlain(files.sso_sessions), c.output.config.sso_sessions);
  }
}

// What the Go SDK's reader accepts beyond the suite, and how the rules of
// the suite and Go's meet where both apply.
TEST(ParseSharedFile, GoReadings) {
  struct Case {
    const char* what;
    const char* config;
    Plain profiles;
  };
  const Case cases[] = {
      {"':' separates", "[profile a]\nkey: value", {{"a", {{"key", "value"}}}}},
      {"'=' before ':' separates", "[profile a]\nurl = http://h:1", {{"a", {{"url", "http://h:1"}}}}},
      {"':' before '=' separates", "[profile a]\nk: v=w", {{"a", {{"k", "v=w"}}}}},
      {"a comment ends a quoted value too", "[profile a]\nk = \"v # x\"", {{"a", {{"k", "\"v"}}}}},
      {"quotes stripped",
       "[profile a]\nk = \"v\"\nl = 'w'\nm = \"\"",
       {{"a", {{"k", "v"}, {"l", "w"}, {"m", ""}}}}},
      {"unmatched quotes kept",
       "[profile a]\nk = \"v'\nl = '\nm = v\"",
       {{"a", {{"k", "\"v'"}, {"l", "'"}, {"m", "v\""}}}}},
      {"quotes kept in continuations", "[profile a]\nk = v\n  \"w\"", {{"a", {{"k", "v\n\"w\""}}}}},
      // An indented "k = v" under a property with a value is a property of
      // its own, which the next continuation extends.
      {"indented property",
       "[profile a]\nk = v\n  l = w # c\n  more",
       {{"a", {{"k", "v"}, {"l", "w\nmore"}}}}},
      {"indented property first", "[profile a]\n  l = w", {{"a", {{"l", "w"}}}}},
      // A line without ']' is skipped, and the section before goes on.
      {"section without bracket", "[profile a]\nx = 1\n[profile b\ny = 2", {{"a", {{"x", "1"}, {"y", "2"}}}}},
      {"text after the bracket", "[profile a]\n[profile b] c\ny = 2", {{"a", {{"y", "2"}}}}},
      // A dropped property still ends the one before it: what continues it
      // goes nowhere.
      {"name with a blank", "[profile a]\nx = 1\nin valid = 2\n  more", {{"a", {{"x", "1"}}}}},
      {"name with a blank, sub-properties", "[profile a]\nin valid =\n  k = v", {{"a", {}}}},
      {"no name", "[profile a]\nx = 1\n= 2\n  more", {{"a", {{"x", "1"}}}}},
      {"no name, then indented property", "[profile a]\n= 2\n  k = v", {{"a", {{"k", "v"}}}}},
      {"line without separator", "[profile a]\nx = 1\nnonsense\n  more", {{"a", {{"x", "1\nmore"}}}}},
      {"CRLF continuation", "[profile a]\r\nx = 1\r\n  more\r\n", {{"a", {{"x", "1\nmore"}}}}},
      {"CRLF sub-properties", "[profile a]\r\ns3 =\r\n  k = v\r\n", {{"a", {{"s3", "\nk = v"}}}}},
      {"comment line among sub-properties",
       "[profile a]\ns3 =\n  # c\n  k = v ; kept\n  no separator\n  l: w",
       {{"a", {{"s3", "\nk = v ; kept\nl: w"}}}}},
      {"comment in a section line", "[profile a#b]\nx = 1", {}},
      {"indented section line", "  [profile a]\nx = 1", {{"a", {{"x", "1"}}}}},
      {"bare default in any case", "[DEFAULT]\nx = 1", {{"DEFAULT", {{"x", "1"}}}}},
      {"[profile X] replaces only [X]",
       "[default]\nx = 1\n[profile Default]\ny = 2",
       {{"default", {{"x", "1"}}}, {"Default", {{"y", "2"}}}}},
      {"prefix in another case", "[Profile a]\nx = 1", {}},
      {"blanks inside the brackets", "[ \tprofile \t a ]\nx = 1", {{"a", {{"x", "1"}}}}},
      {"empty section name", "[]\nx = 1", {}},
      {"sections of other kinds", "[services s]\nx = 1\n[sso-session t]\ny = 2\n[plugins p]\nz = 3", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ToPlain(Parse(c.config).profiles), c.profiles) << c.what;
}

TEST(ParseSharedFile, SectionsOfEachKind) {
  const SharedFiles files = Parse(
      "[services s]\nec2 =\n  endpoint_url = http://e\nsts =\n  endpoint_url = http://s\n"
      "[services bad name]\nec2 =\n  endpoint_url = http://x\n"
      "[sso-session t]\nsso_region = r\n[sso-session]\nx = 1\n",
      "[services s]\nec2 =\n  endpoint_url = http://c\n[sso-session t]\nsso_region = c\n[profile p]\nx = "
      "1\n[p]\ny = 2");
  EXPECT_EQ(ToPlain(files.services),
            (Plain{{"s", {{"ec2", "\nendpoint_url = http://e"}, {"sts", "\nendpoint_url = http://s"}}}}));
  EXPECT_EQ(ToPlain(files.sso_sessions), (Plain{{"t", {{"sso_region", "r"}}}}));
  // The credentials file has profiles only, each named without a prefix.
  EXPECT_EQ(ToPlain(files.profiles), (Plain{{"p", {{"y", "2"}}}}));
}

TEST(ParseSharedFile, MergesOverWhatFilesHold) {
  SharedFiles files;
  ParseSharedFile("[profile a]\nx = 1\ny = 1\n[default]\nd = 1", false, files);
  // A second config text: its [profile default] drops its own [default]
  // only; the earlier text's default profile stays and is merged.
  ParseSharedFile("[profile a]\ny = 2\n[default]\nd = 2\ne = 2\n[profile default]\nf = 2", false, files);
  ParseSharedFile("[a]\nx = 3", true, files);
  EXPECT_EQ(ToPlain(files.profiles),
            (Plain{{"a", {{"x", "3"}, {"y", "2"}}}, {"default", {{"d", "1"}, {"f", "2"}}}}));
  ASSERT_NE(files.Profile("a"), nullptr);
  EXPECT_EQ(files.Profile("a")->at("x"), "3");
  EXPECT_EQ(files.Profile("A"), nullptr) << "profile names are case-sensitive";
}

TEST(ParseSubProperties, Table) {
  struct Case {
    const char* value;
    std::map<std::string, std::string> properties;
  };
  const Case cases[] = {
      {"", {}},
      {"\nendpoint_url = http://a", {{"endpoint_url", "http://a"}}},
      {"\nEndpoint_URL = 'http://a'\nregion: r", {{"endpoint_url", "http://a"}, {"region", "r"}}},
      {"\nendpoint_url = http://a\nendpoint_url = http://b", {{"endpoint_url", "http://b"}}},
      {"\nendpoint_url =\n= x\nnonsense", {{"endpoint_url", ""}}},
      {"\nk = v # comments are part of sub-property values",
       {{"k", "v # comments are part of sub-property values"}}},
  };
  for (const Case& c : cases) {
    const Properties got = ParseSubProperties(c.value);
    EXPECT_EQ((std::map<std::string, std::string>(got.begin(), got.end())), c.properties) << c.value;
  }
}

TEST(ValidSectionName, Table) {
  for (const char* name : {"a", "some-thing:long/the_one%only.foo@bar+", "ABC09"})
    EXPECT_TRUE(ValidSectionName(name));
  for (const char* name : {"", "in valid", "foo!bar", "a\tb", "caf\xc3\xa9", "a=b", "[a]"}) {
    EXPECT_FALSE(ValidSectionName(name)) << name;
  }
}

}  // namespace
}  // namespace platform::aws
