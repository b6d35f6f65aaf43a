/*
 * Checks how Time turns an instant into text, by layout and by String(), and how Unix seconds
 * become system_clock points. The fixture sets TZ to a fixed zone before a test and puts the old
 * value back afterwards, so expected local texts do not depend on the machine. Sample() gives the
 * shared instant in that zone; FromUnix without the third argument gives UTC. The clamping test at
 * the end touches no zone and so does without the fixture.
 */
#include "platform/base/time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace platform {
namespace {

class TimeTest : public ::testing::Test {
 protected:
  // A zone given as a POSIX rule needs no zone database: CEST, two hours east.
  void SetUp() override {
    const char* old = getenv("TZ");  // NOLINT(concurrency-mt-unsafe)
    // The text is copied before setenv, which may invalidate the pointer from getenv. had_ keeps
    // an unset TZ apart from one set to an empty text.
    if (old != nullptr) saved_ = old, had_ = true;
    // POSIX offsets are what is added to local time to reach UTC, so east of Greenwich is
    // negative.
    setenv("TZ", "CEST-2", 1);  // NOLINT(concurrency-mt-unsafe)
    // The C library need not look at a changed TZ again until tzset is called.
    tzset();                    // NOLINT(concurrency-mt-unsafe)
  }
  void TearDown() override {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    } else {
      unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe)
    }
    tzset();  // NOLINT(concurrency-mt-unsafe)
  }

  // 2024-05-01 14:03:07.5186 +0200
  static Time Sample() { return Time::FromUnix(1714564987, 518'600'000, true); }

 private:
  std::string saved_;
  bool had_ = false;
};

// Expected texts were produced by Go's Time.Format on the same instant.
TEST_F(TimeTest, FormatMatchesGo) {
  struct Case {
    std::string_view layout, text;
  };
  // The instant is 12:03:07 UTC, hence 14:03:07 here. Fractions are cut, not rounded: .5186 under
  // .000 gives .518. Nines drop trailing zeros, zeros keep the width. Day 122 is 31+29+31+30+1 in
  // a leap year. Janx stays as it is, since a lower-case letter follows Jan.
  const Case cases[] = {
      {"2006-01-02T15:04:05Z07:00", "2024-05-01T14:03:07+02:00"},
      {"2006-01-02T15:04:05.999999999Z07:00", "2024-05-01T14:03:07.5186+02:00"},
      {"Mon Jan _2 15:04:05 2006", "Wed May  1 14:03:07 2024"},
      {"Mon, 02 Jan 2006 15:04:05 -0700", "Wed, 01 May 2024 14:03:07 +0200"},
      {"3:04PM", "2:03PM"},
      {"Jan _2 15:04:05.000000", "May  1 14:03:07.518600"},
      {"Jan January Mon Monday 1 01 2 _2 02 __2 002 15 3 03 4 04 5 05 2006 06 PM pm MST -07 -0700 "
       "-07:00 -070000 -07:00:00 Z07 Z0700 Z07:00 .0 .000 .999 ,000 .9 _2006 Janx Jany Monx Monz",
       "May May Wed Wednesday 5 05 1  1 01 122 122 14 2 02 3 03 7 07 2024 24 PM pm CEST +02 +0200 "
       "+02:00 +020000 +02:00:00 +02 +0200 +02:00 .5 .518 .518 ,518 .5 _2024 Janx Jany Monx Monz"},
      {".00a0 .99.9", ".51a0 .51.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(Sample().Format(c.layout), c.text) << c.layout;
}

TEST_F(TimeTest, FormatInUtc) {
  const Time t = Time::FromUnix(1230940805, 0);  // 2009-01-03 00:00:05 UTC
  EXPECT_EQ(t.Format("2006-01-02T15:04:05Z07:00"), "2009-01-03T00:00:05Z");
  // With no fraction, .999 vanishes together with its dot and leaves two blanks, while .000 still
  // prints. Hour 0 reads as 12AM.
  EXPECT_EQ(t.Format("Z07 .999 .000 3PM MST"), "Z  .000 12AM UTC");
  EXPECT_EQ(t.Format("__2 002 _2"), "  3 003  3");
}

TEST_F(TimeTest, StringOfZeroAndWallTimes) {
  const Time zero;
  EXPECT_TRUE(zero.IsZero());
  // The zero Time is the start of year 1, which lies this many seconds before 1970.
  EXPECT_EQ(zero.Unix(), -62135596800);
  EXPECT_EQ(zero.String(), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(Sample().String(), "2024-05-01 14:03:07.5186 +0200 CEST");
  EXPECT_EQ(Time::FromUnix(1714564987, 0, true).String(), "2024-05-01 14:03:07 +0200 CEST");
}

TEST_F(TimeTest, NowCarriesMonotonicReadingSinceStart) {
  const Time a = Time::Now();
  const Time b = Time::Now();
  ASSERT_TRUE(a.HasMonotonic());
  EXPECT_FALSE(a.IsZero());
  EXPECT_GE(a.Monotonic(), 0);
  // Two readings in a row may be equal, so a strict comparison could fail.
  EXPECT_LE(a.Monotonic(), b.Monotonic());
  // "... +0200 CEST m=+0.001234567": sign, seconds, dot, nine digits.
  const std::string s = b.String();
  const size_t m = s.find(" CEST m=+");
  // ASSERT ends the test here; npos + 9 would wrap round to 8 and cut the text at a wrong place.
  ASSERT_NE(m, std::string::npos) << s;
  // 9 is the length of " CEST m=+", so reading starts at the seconds.
  const std::string reading = s.substr(m + 9);
  const size_t dot = reading.find('.');
  ASSERT_NE(dot, std::string::npos) << s;
  EXPECT_EQ(reading.size() - dot - 1, 9u) << s;
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(SystemTimeTest, ClampsWhatTheClockCannotHold) {
  using SystemTime = std::chrono::system_clock::time_point;
  EXPECT_EQ(SystemTimeFromUnix(1'632'249'686), SystemTime(std::chrono::seconds(1'632'249'686)));
  EXPECT_EQ(SystemTimeFromUnix(-86'400), SystemTime(std::chrono::seconds(-86'400)));
  EXPECT_EQ(SystemTimeFromUnix(65'001'000'000), SystemTime::max());   // the year 4030
  EXPECT_EQ(SystemTimeFromUnix(-62'135'596'800), SystemTime::min());  // the year 1
  EXPECT_EQ(SystemTimeFromUnix(INT64_MAX), SystemTime::max());

  const SystemTime now = SystemTimeFromUnix(1'700'000'000);
  EXPECT_EQ(AddSeconds(now, 300), SystemTimeFromUnix(1'700'000'300));
  EXPECT_EQ(AddSeconds(now, -300), SystemTimeFromUnix(1'699'999'700));
  // 1'700'000'000 + INT64_MAX does not fit 64 bits, so the clamp has to come before the sum and
  // not after it.
  EXPECT_EQ(AddSeconds(now, INT64_MAX), SystemTime::max());
  EXPECT_EQ(AddSeconds(now, INT64_MIN), SystemTime::min());
  EXPECT_EQ(AddSeconds(SystemTime::max(), 1), SystemTime::max());
}

}  // namespace
}  // namespace platform
