#include "platform/json/rfc3339.h"

#include <gtest/gtest.h>

namespace platform::json {
namespace {

TEST(ParseRFC3339, AcceptsStrictForms) {
  struct Case {
    const char* text;
    int64_t unix;
    int32_t nsec;
  };
  const Case cases[] = {
      {"2015-11-17T21:23:35Z", 1447795415, 0},
      {"2006-01-02T15:04:05-07:00", 1136214245 + 7 * 3600, 0},
      {"2006-01-02T15:04:05+01:30", 1136214245 - 90 * 60, 0},
      {"2006-01-02T15:04:05+00:00", 1136214245, 0},
      {"2006-01-02T15:04:05.5Z", 1136214245, 500'000'000},
      {"2006-01-02T15:04:05.000000001Z", 1136214245, 1},
      {"2006-01-02T15:04:05.1234567891234Z", 1136214245, 123'456'789},  // digits past the ninth dropped
      {"2000-02-29T00:00:00Z", 951782400, 0},
      {"1969-12-31T23:59:59Z", -1, 0},
      {"0000-01-01T00:00:00Z", -62167219200, 0},
      {"9999-12-31T23:59:59Z", 253402300799, 0},
      {"2006-01-02T00:30:00+23:59", 1136161800 - (23 * 60 + 59) * 60, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Time> t = ParseRFC3339(c.text);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->Unix(), c.unix);
    EXPECT_EQ(t->Nanosecond(), c.nsec);
  }
}

TEST(ParseRFC3339, RefusesEverythingElse) {
  const char* const cases[] = {
      "",
      "2015-11-17",
      "2015-11-17 21:23:35Z",       // space for T
      "2015-11-17t21:23:35Z",       // lower-case t
      "2015-11-17T21:23:35z",       // lower-case z
      "2015-11-17T21:23:35",        // no zone
      "2015-11-17T21:23:35+0100",   // offset without colon
      "2015-11-17T21:23:35+01",     // short offset
      "2015-11-17T21:23:35+24:00",  // offset hour out of range
      "2015-11-17T21:23:35+01:60",  // offset minute out of range
      "2015-11-17T21:23:35Z ",      // trailing text
      "2015-11-17T21:23:35.Z",      // fraction without digits
      "2015-11-17T21:23:35,5Z",     // comma before the fraction
      "2015-11-17T9:23:35Z",        // one-digit hour
      "15-11-17T21:23:35Z",         // short year
      "2015-13-17T21:23:35Z",       // month 13
      "2015-00-17T21:23:35Z",       // month 0
      "2015-02-29T00:00:00Z",       // no 29 February in 2015
      "1900-02-29T00:00:00Z",       // nor in 1900
      "2015-04-31T00:00:00Z",       // April has 30 days
      "2015-11-17T24:00:00Z",       // hour 24
      "2015-11-17T23:60:00Z",       // minute 60
      "2015-11-17T23:59:60Z",       // leap second
      "2015-11-1xT21:23:35Z",       // not a digit
      "+015-11-17T21:23:35Z",       // sign in a field
  };
  for (const char* text : cases) {
    EXPECT_FALSE(ParseRFC3339(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace platform::json
