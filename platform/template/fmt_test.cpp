// Number constants as the parser reads them, and fmt's %#U.

#include "platform/template/fmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/template/node.h"

namespace platform::text_template::internal {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(NumberTest, FloatIsInt) {
  EXPECT_TRUE(FloatIsInt64(-9223372036854775808.0));
  // 2^63 is one past the largest int64, while -2^63 above is exactly the smallest.
  EXPECT_FALSE(FloatIsInt64(9223372036854775808.0));
  EXPECT_FALSE(FloatIsInt64(0.5));
  EXPECT_FALSE(FloatIsInt64(kNaN));
  EXPECT_TRUE(FloatIsUint64(-0.0));
  EXPECT_FALSE(FloatIsUint64(-1.0));
  // 2^64 - 2048 is the largest double below 2^64, so the two bounds here are neighbouring doubles.
  EXPECT_TRUE(FloatIsUint64(18446744073709549568.0));
  EXPECT_FALSE(FloatIsUint64(18446744073709551616.0));
}

TEST(FmtTest, UnicodeSharp) {
  EXPECT_EQ(FormatUnicodeSharp(')'), "U+0029 ')'");
  EXPECT_EQ(FormatUnicodeSharp(0x1F600), "U+1F600 '\U0001F600'");
  // DEL is not printable, so the quoted character is left out.
  EXPECT_EQ(FormatUnicodeSharp(0x7F), "U+007F");
}

}  // namespace
}  // namespace platform::text_template::internal
