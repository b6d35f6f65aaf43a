// Go's strconv as the engine needs it: float formatting and number parsing,
// checked against tables of Go 1.19's own results.

#include "platform/template/fmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/template/strconv.h"

namespace platform::text_template::internal {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct FloatCase {
  double v;
  char fmt;
  int prec;
  int bits;
  const char* want;
};
struct IntCase {
  const char* text;
  int uint_err;
  uint64_t u;
  int int_err;
  int64_t i;
};
struct ParseFloatCase {
  const char* text;
  int err;
  double want;
};

#include "platform/template/testdata/strconv_cases.inc"

TEST(StrconvTest, AppendFloatMatchesGo) {
  for (const FloatCase& c : kFloatCases) {
    std::string out;
    AppendFloat(out, c.v, c.fmt, c.prec, c.bits);
    EXPECT_EQ(out, c.want) << c.v << " " << c.fmt << " prec " << c.prec << " bits " << c.bits;
  }
}

TEST(StrconvTest, ParseIntegersMatchGo) {
  for (const IntCase& c : kIntCases) {
    uint64_t u = 0;
    int64_t i = 0;
    EXPECT_EQ(static_cast<int>(ParseUint(c.text, u)), c.uint_err) << c.text;
    EXPECT_EQ(u, c.u) << c.text;
    EXPECT_EQ(static_cast<int>(ParseInt(c.text, i)), c.int_err) << c.text;
    EXPECT_EQ(i, c.i) << c.text;
  }
}

TEST(StrconvTest, ParseFloatMatchesGo) {
  for (const ParseFloatCase& c : kParseFloatCases) {
    double f = -1;
    EXPECT_EQ(static_cast<int>(ParseFloat(c.text, f)), c.err) << c.text;
    if (c.err == 0) {
      EXPECT_EQ(f, c.want) << c.text;
    }
  }
}

TEST(StrconvTest, Unquote) {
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

TEST(StrconvTest, CanBackquote) {
  EXPECT_TRUE(CanBackquote("a\tb é"));
  EXPECT_FALSE(CanBackquote("a`b"));
  EXPECT_FALSE(CanBackquote("a\nb"));
  EXPECT_FALSE(CanBackquote("\xff"));
  EXPECT_FALSE(CanBackquote("\xef\xbb\xbf"));  // U+FEFF
}

TEST(StrconvTest, FloatIsInt) {
  EXPECT_TRUE(FloatIsInt64(-9223372036854775808.0));
  EXPECT_FALSE(FloatIsInt64(9223372036854775808.0));
  EXPECT_FALSE(FloatIsInt64(0.5));
  EXPECT_FALSE(FloatIsInt64(kNaN));
  EXPECT_TRUE(FloatIsUint64(-0.0));
  EXPECT_FALSE(FloatIsUint64(-1.0));
  EXPECT_TRUE(FloatIsUint64(18446744073709549568.0));
  EXPECT_FALSE(FloatIsUint64(18446744073709551616.0));
}

TEST(FmtTest, UnicodeSharp) {
  EXPECT_EQ(FormatUnicodeSharp(')'), "U+0029 ')'");
  EXPECT_EQ(FormatUnicodeSharp(0x1F600), "U+1F600 '\U0001F600'");
  EXPECT_EQ(FormatUnicodeSharp(0x7F), "U+007F");
}

}  // namespace
}  // namespace platform::text_template::internal
