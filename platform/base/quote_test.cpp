#include "platform/base/quote.h"

#include <gtest/gtest.h>

#include "platform/base/utf8.h"

namespace platform {
namespace {

// Expected texts were produced by Go's strconv.Quote and QuoteToASCII.
TEST(QuoteTest, MatchesGoStrconv) {
  struct Case {
    std::string_view in, quote, ascii;
  };
  const Case cases[] = {
      {"", R"("")", R"("")"},
      {"plain", R"("plain")", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")", R"("\x00\x1f\x7f")"},
      {"µs é ☺", "\"µs é ☺\"", R"("\u00b5s \u00e9 \u263a")"},
      {"\xff\xfe", R"("\xff\xfe")", R"("\xff\xfe")"},
      {"\u00ad\u2028", R"("\u00ad\u2028")", R"("\u00ad\u2028")"},  // not printable
      {"\U0001F600", "\"\U0001F600\"", R"("\U0001f600")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")", R"("\xed\xa0\x80")"},  // surrogate
      {"\xc0\xaf", R"("\xc0\xaf")", R"("\xc0\xaf")"},              // overlong
      {"\U000E0001", R"("\U000e0001")", R"("\U000e0001")"},
      {"\uFFFD", "\"\uFFFD\"", R"("\ufffd")"},  // a real U+FFFD is printable
      // Unicode 14 letters: not yet assigned in Go 1.19's Unicode 13.
      {"\u0870\U0001E290", R"("\u0870\U0001e290")", R"("\u0870\U0001e290")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.in), c.quote) << c.in;
    EXPECT_EQ(QuoteToASCII(c.in), c.ascii) << c.in;
  }
}

TEST(QuoteTest, RuneMatchesGoStrconv) {
  struct Case {
    char32_t rune;
    std::string_view quote, ascii;
  };
  const Case cases[] = {
      {80, "'P'", "'P'"},
      {0xE9, "'é'", R"('\u00e9')"},
      {0x7F, R"('\x7f')", R"('\x7f')"},
      {0xFFFFFFFF, "'\uFFFD'", R"('\ufffd')"},
      {0x110000, "'\uFFFD'", R"('\ufffd')"},
      {'\'', R"('\'')", R"('\'')"},
      {0x1F600, "'\U0001F600'", R"('\U0001f600')"},
  };
  for (const Case& c : cases) {
    std::string q, a;
    AppendQuoteRune(q, c.rune, false);
    AppendQuoteRune(a, c.rune, true);
    EXPECT_EQ(q, c.quote) << static_cast<uint32_t>(c.rune);
    EXPECT_EQ(a, c.ascii) << static_cast<uint32_t>(c.rune);
  }
}

TEST(Utf8Test, DecodeAndCount) {
  EXPECT_EQ(utf8::DecodeRune("é").rune, 0xE9u);
  EXPECT_EQ(utf8::DecodeRune("é").size, 2);
  EXPECT_EQ(utf8::DecodeRune("\xf0\x9f\x98\x80").rune, 0x1F600u);
  EXPECT_EQ(utf8::DecodeRune("\xf4\x90\x80\x80").size, 1);  // beyond U+10FFFF
  EXPECT_EQ(utf8::DecodeRune("\xe2\x82").size, 1);          // cut short
  EXPECT_EQ(utf8::DecodeRune("").size, 0);
  EXPECT_EQ(utf8::RuneCount("héllo"), 5u);
  EXPECT_EQ(utf8::RuneCount("\xff\xfe"
                            "a"),
            3u);
}

// Go 1.19's unicode.IsLetter and IsDigit, which its template lexer uses for
// identifiers: Unicode 13 categories L and Nd.
TEST(Utf8Test, LettersAndDigits) {
  for (char32_t r : {U'a', U'Z', U'é', U'ß', U'ǅ', U'ʰ', U'漢', U'\U00020000', U'\U0002A6DD'}) {
    EXPECT_TRUE(utf8::IsLetter(r)) << static_cast<uint32_t>(r);
    EXPECT_FALSE(utf8::IsDigit(r)) << static_cast<uint32_t>(r);
  }
  for (char32_t r : {U'0', U'9', U'٣', U'९', U'\U0001D7CE', U'\U0001FBF9'}) {
    EXPECT_TRUE(utf8::IsDigit(r)) << static_cast<uint32_t>(r);
    EXPECT_FALSE(utf8::IsLetter(r)) << static_cast<uint32_t>(r);
  }
  // Neither: punctuation, marks, letter-like numbers (Nl, No), unassigned
  // runes and runes assigned after Unicode 13.
  for (char32_t r : {U'_', U' ', U'\u0301', U'Ⅻ', U'²', U'\u0870', U'\U0001E290', U'\U0002B739',
                     U'\U0010FFFF', char32_t{0x110000}}) {
    EXPECT_FALSE(utf8::IsLetter(r)) << static_cast<uint32_t>(r);
    EXPECT_FALSE(utf8::IsDigit(r)) << static_cast<uint32_t>(r);
  }
}

TEST(UnquoteTest, MatchesGoStrconv) {
  std::string out;
  EXPECT_TRUE(Unquote(R"("a\tb\x41\u00e9\101")", out));
  EXPECT_EQ(out,
            "a\tbA\xc3\xa9"
            "A");
  EXPECT_TRUE(Unquote("`raw\\n\r\n`", out));
  EXPECT_EQ(out, "raw\\n\n");  // Go drops carriage returns from raw strings
  EXPECT_TRUE(Unquote("\"\xff\"", out));
  EXPECT_EQ(out, "\xef\xbf\xbd");  // a byte that is not UTF-8 becomes U+FFFD
  EXPECT_TRUE(Unquote("\"\\xff\"", out));
  EXPECT_EQ(out, "\xff");  // but \xff is that byte
  EXPECT_FALSE(Unquote(R"("\z")", out));
  EXPECT_FALSE(Unquote(R"("\'")", out));
  EXPECT_FALSE(Unquote(R"("\400")", out));
  EXPECT_FALSE(Unquote(R"("\ud800")", out));
  EXPECT_FALSE(Unquote(R"("a" "b")", out));
}

TEST(UnquoteTest, CanBackquote) {
  EXPECT_TRUE(CanBackquote("a\tb é"));
  EXPECT_FALSE(CanBackquote("a`b"));
  EXPECT_FALSE(CanBackquote("a\nb"));
  EXPECT_FALSE(CanBackquote("\xff"));
  EXPECT_FALSE(CanBackquote("\xef\xbb\xbf"));  // U+FEFF
}

}  // namespace
}  // namespace platform
