#include "platform/shell/split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::shell {
namespace {

using Words = std::vector<std::string>;

TEST(SplitTest, Words) {
  struct Case {
    std::string_view line;
    Words words;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\r\n ", {}},
      {"reload", {"reload"}},
      {"  /usr/sbin/svc   reload\tnow\r\n", {"/usr/sbin/svc", "reload", "now"}},
      {"a._-,/@$*()+=><:;&^%~|!?[]{}z", {"a._-,/@$*()+=><:;&^%~|!?[]{}z"}},
      // No expansion of any kind.
      {"echo $HOME *.txt ~ a|b a;b", {"echo", "$HOME", "*.txt", "~", "a|b", "a;b"}},
      // Single quotes: everything literal, back quotes and non-ASCII included.
      {"'a b'", {"a b"}},
      {R"('a\b' '"')", {R"(a\b)", "\""}},
      {"'`x` \u00e9 #'", {"`x` \u00e9 #"}},
      {"''", {""}},
      {"a '' b", {"a", "", "b"}},
      // Double quotes: a backslash makes the next character literal.
      {R"("a b")", {"a b"}},
      {R"("a\"b")", {"a\"b"}},
      {R"("a\\b")", {R"(a\b)"}},
      {R"("a\b\$")", {"ab$"}},
      {R"("it's")", {"it's"}},
      {"\"`x` \u00e9\t\n\"", {"`x` \u00e9\t\n"}},
      {R"("")", {""}},
      // Parts join into one word.
      {R"(a'b c'"d e"f)", {"ab cd ef"}},
      {R"(--name="x y" z)", {"--name=x y", "z"}},
      // Outside quotes a backslash escapes blanks, quotes, backslash and #.
      {R"(a\ b)", {"a b"}},
      {R"(\'a\")", {"'a\""}},
      {R"(\\)", {R"(\)"}},
      {R"(\#a)", {"#a"}},
      {"a\\\nb", {"a\nb"}},
      {R"(\x)", {"x"}},
      // Comments start only at the start of a word and end at a line feed.
      {"# all comment", {}},
      {"a #b c", {"a"}},
      {"a#b c", {"a#b", "c"}},
      {"'a'#b", {"a#b"}},
      {"a # `\u00e9 \"' \\", {"a"}},
      {"a #one\nb #two\n c", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    const Result<Words> got = Split(c.line);
    ASSERT_TRUE(got.has_value()) << c.line << ": " << got.error().Message();
    EXPECT_EQ(*got, c.words) << c.line;
  }
}

TEST(SplitTest, Errors) {
  struct Case {
    std::string_view line;
    std::string_view error;
  };
  const Case cases[] = {
      {"'abc", "EOF found when expecting closing quote."},
      {"a 'b\"c", "EOF found when expecting closing quote."},
      {R"("abc)", "EOF found when expecting closing quote."},
      {R"("abc\")", "EOF found when expecting closing quote."},
      {R"(abc\)", "EOF found after escape character"},
      {R"("abc\)", "EOF found after escape character"},
      // Characters of no class: outside quotes, and after a backslash
      // anywhere, they are refused with their code point.
      {"echo `id`", "Unexpected character with code point 96"},
      {"caf\u00e9", "Unexpected character with code point 233"},
      {"\U0001F600", "Unexpected character with code point 128512"},
      {"a\xff", "Unexpected character with code point 65533"},
      {"a\vb", "Unexpected character with code point 11"},
      {std::string_view("a\0b", 3), "Unexpected character with code point 0"},
      {"\\`", "Unexpected character with code point 96"},
      {"\"\\\u00e9\"", "Unexpected character with code point 233"},
      // The first fault wins.
      {"`a 'b", "Unexpected character with code point 96"},
  };
  for (const Case& c : cases) {
    const Result<Words> got = Split(c.line);
    ASSERT_FALSE(got.has_value()) << c.line;
    EXPECT_EQ(got.error().Message(), c.error) << c.line;
  }
}

}  // namespace
}  // namespace platform::shell
