/*
 * Checks ParseInt and ParseBool against fixed inputs with GoogleTest. A table drives ParseInt with
 * base 0, where prefixes and underscores count; a second test fixes the base to show that both are
 * then refused. The last one tries the accepted spellings of ParseBool and some near misses. The
 * checks are EXPECT, so one failing input does not hide the others.
 */
#include "platform/flags/strconv.h"

#include <gtest/gtest.h>

#include <limits>

namespace platform::flags {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Expected results were produced by Go 1.19's strconv.ParseInt(s, 0, 64).
TEST(StrconvTest, ParseIntWithBasePrefix) {
  // value is compared for failures too: 0 goes with kSyntax, a signed bound with kRange.
  struct Case {
    std::string_view in;
    int64_t value;
    NumStatus status;
  };
  // The two long hex rows overflow in different places. Sixteen f's fit in uint64_t and are
  // clamped by ParseInt, while 0x10000000000000000 already fails in ParseUint, where n reaches the
  // cutoff of 2^60 before the last digit.
  const Case cases[] = {
      {"0", 0, NumStatus::kOk},
      {"-0", 0, NumStatus::kOk},
      {"+81", 81, NumStatus::kOk},
      {"-42", -42, NumStatus::kOk},
      {"0x1f", 31, NumStatus::kOk},
      {"0X1F", 31, NumStatus::kOk},
      {"-0x10", -16, NumStatus::kOk},
      {"0o17", 15, NumStatus::kOk},
      {"0O17", 15, NumStatus::kOk},
      {"017", 15, NumStatus::kOk},
      {"00", 0, NumStatus::kOk},
      {"08", 0, NumStatus::kSyntax},
      {"0b101", 5, NumStatus::kOk},
      {"0B11", 3, NumStatus::kOk},
      {"0b2", 0, NumStatus::kSyntax},
      // A prefix needs a digit after it.
      {"0b", 0, NumStatus::kSyntax},
      {"0x", 0, NumStatus::kSyntax},
      {"0o", 0, NumStatus::kSyntax},
      {"0xg", 0, NumStatus::kSyntax},
      // Underscores only between digits or right after a prefix.
      {"1_000", 1000, NumStatus::kOk},
      {"1_000_000", 1000000, NumStatus::kOk},
      {"-1_0", -10, NumStatus::kOk},
      {"0x_ff", 255, NumStatus::kOk},
      {"0b_1_0", 2, NumStatus::kOk},
      {"0_17", 15, NumStatus::kOk},
      {"1__000", 0, NumStatus::kSyntax},
      {"_1", 0, NumStatus::kSyntax},
      {"1_", 0, NumStatus::kSyntax},
      {"0_", 0, NumStatus::kSyntax},
      {"0x_", 0, NumStatus::kSyntax},
      // Signs, blanks and other number forms.
      {"+-1", 0, NumStatus::kSyntax},
      {"-", 0, NumStatus::kSyntax},
      {"+", 0, NumStatus::kSyntax},
      {"", 0, NumStatus::kSyntax},
      {" 1", 0, NumStatus::kSyntax},
      {"1 ", 0, NumStatus::kSyntax},
      {"80.0", 0, NumStatus::kSyntax},
      {"1e3", 0, NumStatus::kSyntax},
      {"a", 0, NumStatus::kSyntax},
      // The 64-bit bounds; beyond them the value is clamped.
      {"9223372036854775807", kMax, NumStatus::kOk},
      {"9223372036854775808", kMax, NumStatus::kRange},
      {"-9223372036854775808", kMin, NumStatus::kOk},
      {"-9223372036854775809", kMin, NumStatus::kRange},
      {"99999999999999999999", kMax, NumStatus::kRange},
      {"0xffffffffffffffff", kMax, NumStatus::kRange},
      {"0x10000000000000000", kMax, NumStatus::kRange},
      // Overflow is found before the bad character that follows it.
      {"99999999999999999999x", kMax, NumStatus::kRange},
  };
  for (const Case& c : cases) {
    const ParsedInt got = ParseInt(c.in, 0);
    // The input is printed because all rows share these two lines, so the line number alone would
    // not tell which row failed.
    EXPECT_EQ(got.value, c.value) << '"' << c.in << '"';
    EXPECT_EQ(got.status, c.status) << '"' << c.in << '"';
  }
}

TEST(StrconvTest, ParseIntWithFixedBase) {
  EXPECT_EQ(ParseInt("ff", 16).value, 255);
  // The highest digit there is: 'z' is 25 + 10, just below radix 36.
  EXPECT_EQ(ParseInt("z", 36).value, 35);
  // With an explicit base the leading 0 is a plain digit; base 0 would give 15.
  EXPECT_EQ(ParseInt("017", 10).value, 17);
  EXPECT_EQ(ParseInt("1_0", 10).status, NumStatus::kSyntax);
  // No prefix is skipped here, so 'x' counts as digit 33 and is too large for base 16.
  EXPECT_EQ(ParseInt("0x1", 16).status, NumStatus::kSyntax);
}

TEST(StrconvTest, ParseBool) {
  // Comparing the optional with a bool also fails when it is empty, so presence needs no check of
  // its own.
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) EXPECT_EQ(ParseBool(yes), true) << yes;
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"})
    EXPECT_EQ(ParseBool(no), false) << no;
  // Neither mixed case, a number equal to 1 nor a leading blank is forgiven.
  for (std::string_view bad : {"", "yes", "tRUE", "01", " true", "on"})
    EXPECT_EQ(ParseBool(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace platform::flags
