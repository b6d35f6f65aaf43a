/*
 * Checks the percent-encoding and the form bodies against literal expected strings, so that a
 * change of a single output byte shows. One table covers single texts with and without kept
 * slashes, the next test covers appending to a string in use, and the last covers the joining of
 * pairs.
 */
#include "platform/aws/uri_encode.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace platform::aws {
namespace {

TEST(UriEncode, Table) {
  struct Case {
    std::string text;
    bool keep_slash;
    std::string encoded;
  };
  // The input is taken as raw bytes: text that looks encoded is encoded again, so "%41" gives
  // "%2541", and a UTF-8 character gives one triplet for each of its bytes. The text that starts
  // with a NUL passes its length of 4, as the string would otherwise end before its first byte.
  const Case cases[] = {
      {"", false, ""},
      {"AZaz09-_.~", false, "AZaz09-_.~"},
      {"a b", false, "a%20b"},
      {" ", false, "%20"},
      {"tag:aws:autoscaling:groupName", false, "tag%3Aaws%3Aautoscaling%3AgroupName"},
      {"a/b/", false, "a%2Fb%2F"},
      {"a/b/", true, "a/b/"},
      {"a=b", false, "a%3Db"},
      {"a+b", false, "a%2Bb"},
      {"~user", false, "~user"},
      {"%41", false, "%2541"},
      {"!*'();@&$,?#[]", false, "%21%2A%27%28%29%3B%40%26%24%2C%3F%23%5B%5D"},
      {"\xe1\x88\xb4", false, "%E1%88%B4"},         // U+1234
      {"caf\xc3\xa9", false, "caf%C3%A9"},          // café
      {"\xf0\x9f\x98\x80", false, "%F0%9F%98%80"},  // U+1F600
      {std::string("\0\x01\x7f\xff", 4), false, "%00%01%7F%FF"},
      {"/%2F/ x", true, "/%252F/%20x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UriEncode(c.text, c.keep_slash), c.encoded) << c.text;
  }
}

TEST(UriEncode, AppendKeepsWhatIsThere) {
  std::string out = "x=";
  AppendUriEncoded(out, "a b/c");
  EXPECT_EQ(out, "x=a%20b%2Fc");
  // This call keeps slashes, but that concerns only the text it adds: the "%2F" written before
  // stays as it is.
  AppendUriEncoded(out, "/d", true);
  EXPECT_EQ(out, "x=a%20b%2Fc/d");
}

TEST(EncodeForm, Table) {
  using Params = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(EncodeForm(Params{}), "");
  EXPECT_EQ(EncodeForm(Params{{"Action", "DescribeInstances"}}), "Action=DescribeInstances");
  // The "=" is written even when the value is empty.
  EXPECT_EQ(EncodeForm(Params{{"Empty", ""}}), "Empty=");
  // In the order given, not sorted.
  EXPECT_EQ(EncodeForm(Params{{"Version", "2016-11-15"}, {"Action", "DescribeInstances"}}),
            "Version=2016-11-15&Action=DescribeInstances");
  EXPECT_EQ(EncodeForm(Params{{"Action", "DescribeInstances"},
                              {"Filter.1.Name", "tag:aws:autoscaling:groupName"},
                              {"Filter.1.Value.1", "web tier"},
                              {"Filter.1.Value.2", "caf\xc3\xa9~1"},
                              {"MaxResults", "1000"},
                              {"Version", "2016-11-15"}}),
            "Action=DescribeInstances&Filter.1.Name=tag%3Aaws%3Aautoscaling%3AgroupName"
            "&Filter.1.Value.1=web%20tier&Filter.1.Value.2=caf%C3%A9~1&MaxResults=1000&Version=2016-11-15");
  // A paging token is opaque: "+", "/" and "=" are encoded.
  EXPECT_EQ(EncodeForm(Params{{"NextToken", "eyJ2/+ab=="}}), "NextToken=eyJ2%2F%2Bab%3D%3D");
  // Names are encoded as well.
  EXPECT_EQ(EncodeForm(Params{{"a b=c&", "d"}}), "a%20b%3Dc%26=d");
}

}  // namespace
}  // namespace platform::aws
