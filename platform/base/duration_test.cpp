/*
 * Pins ParseDuration and FormatDuration to tables of expected results, down to the exact error
 * texts. The two directions are tested apart, since many spellings parse to one duration but a
 * duration has one text: "1.5h" is read here, yet it would be written as "1h30m0s".
 */
#include "platform/base/duration.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Expected values and messages were produced by Go's time.ParseDuration.
TEST(DurationTest, ParseMatchesGo) {
  struct Case {
    std::string_view in;
    int64_t nanos;
    std::string_view error;  // empty when the text parses
  };
  // The rows around 2^63 mark the range: 9223372036854775808ns is accepted with a minus sign and
  // refused without one. "3m.5s" has a number with no digits before its point, and "1.s" one with
  // none after it; "." has neither and is refused. In "0.0000000001s" the fraction is a tenth of a
  // nanosecond, which is cut to 0.
  const Case cases[] = {
      {"300ms", 300'000'000, ""},
      {"1m30s", 90'000'000'000, ""},
      {"2.5s", 2'500'000'000, ""},
      {"-1s", -1'000'000'000, ""},
      {"0", 0, ""},
      {"+0", 0, ""},
      {"-0", 0, ""},
      {"1.5h", 5'400'000'000'000, ""},
      {".5s", 500'000'000, ""},
      {"5µs", 5'000, ""},
      {"5μs", 5'000, ""},
      {"1ns", 1, ""},
      {"1us", 1'000, ""},
      {"1.s", 1'000'000'000, ""},
      {"3m.5s", 180'500'000'000, ""},
      {"1h1m1.000000001s", 3'661'000'000'001, ""},
      {"9223372036854775807ns", INT64_MAX, ""},
      {"-9223372036854775808ns", INT64_MIN, ""},
      {"2562047h47m16.854775807s", INT64_MAX, ""},
      {"0.0000000001s", 0, ""},
      {"1.00000000000000000000001s", 1'000'000'000, ""},
      {"1", 0, R"(time: missing unit in duration "1")"},
      {"1H", 0, R"(time: unknown unit "H" in duration "1H")"},
      {"1h 30m", 0, R"(time: unknown unit "h " in duration "1h 30m")"},
      {"1e3s", 0, R"(time: unknown unit "e" in duration "1e3s")"},
      {"", 0, R"(time: invalid duration "")"},
      {"-", 0, R"(time: invalid duration "-")"},
      {".", 0, R"(time: invalid duration ".")"},
      {"9223372036854775808ns", 0, R"(time: invalid duration "9223372036854775808ns")"},
      {"2562048h", 0, R"(time: invalid duration "2562048h")"},
  };
  for (const Case& c : cases) {
    const Result<Duration> d = ParseDuration(c.in);
    if (c.error.empty()) {
      // ASSERT, because the value is read next; the same holds for the error in the other branch.
      ASSERT_TRUE(d.has_value()) << c.in << ": " << d.error().Message();
      EXPECT_EQ(d->count(), c.nanos) << c.in;
    } else {
      ASSERT_FALSE(d.has_value()) << c.in;
      EXPECT_EQ(d.error().Message(), c.error);
    }
  }
}

// Expected texts were produced by Go's Duration.String.
TEST(DurationTest, FormatMatchesGo) {
  struct Case {
    int64_t nanos;
    std::string_view text;
  };
  // The magnitude of INT64_MIN does not fit in int64_t, so its row fails if the sign is taken off
  // in signed arithmetic.
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1'000, "1µs"},
      {1'500, "1.5µs"},
      {1'000'000, "1ms"},
      {1'500'000, "1.5ms"},
      {500'000'000, "500ms"},
      {1'000'000'000, "1s"},
      {1'500'000'000, "1.5s"},
      {2'000'000'000, "2s"},
      {90'000'000'000, "1m30s"},
      {3'600'000'000'000, "1h0m0s"},
      {-1'000'000'000, "-1s"},
      {-1, "-1ns"},
      {3'723'000'000'001, "1h2m3.000000001s"},
      {INT64_MAX, "2562047h47m16.854775807s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(Duration(c.nanos)), c.text) << c.nanos;
}

}  // namespace
}  // namespace platform
