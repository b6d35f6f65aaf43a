// Go's strconv for numbers, checked against tables of Go 1.19's own results.

#include "platform/base/strconv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace platform::strconv {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One AppendFloat call and the exact text it must produce. The comparison is on the whole string,
// so the sign, exponent digits and trailing zeros all count.
struct FloatCase {
  double v;
  char fmt;
  int prec;
  int bits;
  const char* want;
};
// One text with the results of both parsers, since they can differ: 9223372036854775808 fits
// ParseUint but is out of range for ParseInt. Values are compared on errors too, so a row must
// hold the clamped bound or 0 there.
struct IntCase {
  const char* text;
  NumStatus uint_status;
  uint64_t u;
  NumStatus int_status;
  int64_t i;
};
// err is the number behind a NumStatus: 0 for kOk, 1 for kSyntax, 2 for kRange. Reordering that
// enum would break these rows.
struct ParseFloatCase {
  const char* text;
  int err;
  double want;
};

#include "platform/base/testdata/strconv_cases.inc"

// ParseUint(s, 0) and ParseInt(s, 0): base prefixes, underscores, signs and
// the 64-bit bounds, with the value Go returns beside a range error.
TEST(StrconvTest, ParseIntegersWithBasePrefixMatchGo) {
  for (const IntCase& c : kIntCases) {
    const ParsedUint u = ParseUint(c.text, 0);
    EXPECT_EQ(u.status, c.uint_status) << '"' << c.text << '"';
    EXPECT_EQ(u.value, c.u) << '"' << c.text << '"';
    const ParsedInt i = ParseInt(c.text, 0);
    EXPECT_EQ(i.status, c.int_status) << '"' << c.text << '"';
    EXPECT_EQ(i.value, c.i) << '"' << c.text << '"';
  }
}

// With an explicit base the prefix and underscore rules are off, so "017" in base 10 is 17 and not
// octal 15.
TEST(StrconvTest, ParseIntWithFixedBase) {
  EXPECT_EQ(ParseInt("ff", 16).value, 255);
  EXPECT_EQ(ParseInt("z", 36).value, 35);
  EXPECT_EQ(ParseInt("017", 10).value, 17);
  EXPECT_EQ(ParseInt("1_0", 10).status, NumStatus::kSyntax);
  EXPECT_EQ(ParseInt("0x1", 16).status, NumStatus::kSyntax);
  // Bases 1 and 37 lie just outside 2 to 36 and are reported as kSyntax, although "7" itself is a
  // digit.
  EXPECT_EQ(ParseUint("7", 1).status, NumStatus::kSyntax);
  EXPECT_EQ(ParseUint("7", 37).status, NumStatus::kSyntax);
}

TEST(StrconvTest, ParseFloatMatchesGo) {
  for (const ParseFloatCase& c : kParseFloatCases) {
    const ParsedFloat f = ParseFloat(c.text);
    EXPECT_EQ(static_cast<int>(f.status), c.err) << c.text;
    // The value counts only on success and must match exactly, with no tolerance. NaN is unequal
    // even to itself, so a successful row cannot expect it.
    if (c.err == 0) {
      EXPECT_EQ(f.value, c.want) << c.text;
    }
  }
}

TEST(StrconvTest, ParseBool) {
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) EXPECT_EQ(ParseBool(yes), true) << yes;
  // An empty optional is not equal to false, so a rejected text fails here instead of passing as
  // false.
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"})
    EXPECT_EQ(ParseBool(no), false) << no;
  for (std::string_view bad : {"", "yes", "tRUE", "01", " true", "on"})
    EXPECT_EQ(ParseBool(bad), std::nullopt) << bad;
}

TEST(StrconvTest, AppendFloatMatchesGo) {
  for (const FloatCase& c : kFloatCases) {
    // AppendFloat adds to the end of its output, so each row starts with an empty string.
    std::string out;
    AppendFloat(out, c.v, c.fmt, c.prec, c.bits);
    EXPECT_EQ(out, c.want) << c.v << " " << c.fmt << " prec " << c.prec << " bits " << c.bits;
  }
}

}  // namespace
}  // namespace platform::strconv
