/*
 * Runs addresses through parsing, printing, conversion and classification and compares them with
 * fixed expectations. The parse table does two jobs in one pass: a good text must parse and then
 * print in its standard form, and a bad one must give no value. The remaining tests cover the
 * 4-byte and mapped forms of IPv4 and the private and loopback ranges.
 */
#include "platform/net/ip.h"

#include <gtest/gtest.h>

namespace platform::net {
namespace {

// Texts were checked against Go's net.ParseIP and IP.String.
TEST(IPTest, ParseAndStandardTextForm) {
  struct Case {
    std::string_view in, text;
    // When false, text is left empty and is not compared.
    bool ok;
  };
  const Case cases[] = {
      {"10.0.0.1", "10.0.0.1", true},
      {"::ffff:10.9.8.7", "10.9.8.7", true},
      {"::a00:1", "::a00:1", true},  // glibc's inet_ntop would print ::10.0.0.1
      {"2001:db8::2", "2001:db8::2", true},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", true},  // first of two equal runs
      {"2001:0db8:0000:0000:0000:ff00:0042:8329", "2001:db8::ff00:42:8329", true},
      {"::", "::", true},
      {"::1", "::1", true},
      {"1::", "1::", true},
      {"fe80::fc:ff:fe00:1", "fe80::fc:ff:fe00:1", true},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", true},  // a single zero group stays
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3", true},                 // the longest run wins
      {"0:0:1:0:0:0:0:0", "0:0:1::", true},
      {"::1.2.3.4", "::102:304", true},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304", true},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0", true},
      {"::1:2:3:4:5:6:7", "0:1:2:3:4:5:6:7", true},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", true},
      {"ABCD::EF", "abcd::ef", true},
      {"01.2.3.4", "", false},
      {"256.1.1.1", "", false},
      {"1.2.3", "", false},
      {"1.2.3.4.", "", false},
      {"1::2::3", "", false},
      {":::", "", false},
      {"1:2:3:4:5:6:7:8:9", "", false},
      {"1:2:3:4::5:6:7:8", "", false},
      {"fe80::1%eth0", "", false},
      {"[::1]", "", false},
      {"::ffff:1.2.3", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    const std::optional<IP> ip = IP::Parse(c.in);
    // Ends the test at the first wrong case, since reading ip below needs a value.
    ASSERT_EQ(ip.has_value(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(ip->String(), c.text) << c.in;
    }
  }
}

TEST(IPTest, FormsOfIPv4) {
  const IP four = IP::V4(10, 0, 0, 1);
  const IP mapped = four.To16();
  EXPECT_EQ(four.size(), 4u);
  EXPECT_EQ(mapped.size(), 16u);
  EXPECT_EQ(mapped.String(), "10.0.0.1");
  EXPECT_TRUE(mapped.IsV4());
  // The lengths differ, 4 against 16, so Equal has to bring both to 4 bytes first.
  EXPECT_TRUE(four.Equal(mapped));
  EXPECT_TRUE(mapped.To4().Equal(four));
  EXPECT_EQ(mapped.To4().size(), 4u);
  const IP six = *IP::Parse("2001:db8::1");
  EXPECT_FALSE(six.IsV4());
  EXPECT_TRUE(six.To4().empty());
  EXPECT_FALSE(six.Equal(four));
  EXPECT_EQ(IP().String(), "<nil>");
  // Two empty addresses have the same length and no bytes to differ in, so they are equal.
  EXPECT_TRUE(IP().Equal(IP()));
  EXPECT_FALSE(IP().IsV4());
  EXPECT_TRUE(IP::FromBytes(std::vector<uint8_t>{1, 2, 3}).empty());
}

// Classes were checked against Go's IP.IsPrivate and IsLoopback.
TEST(IPTest, PrivateAndLoopback) {
  struct Case {
    std::string_view in;
    bool is_private, loopback;
  };
  const Case cases[] = {
      {"10.1.2.3", true, false},
      {"172.16.0.1", true, false},
      {"172.32.0.1", false, false},
      {"192.168.1.1", true, false},
      {"192.169.1.1", false, false},
      {"fc00::1", true, false},
      {"fd12::1", true, false},
      {"fe80::1", false, false},
      {"127.0.0.1", false, true},
      {"::1", false, true},
      {"::2", false, false},
      {"8.8.8.8", false, false},
      {"::ffff:127.0.0.2", false, true},
  };
  for (const Case& c : cases) {
    // Dereferenced without a check, so each text in the table must parse.
    const IP ip = *IP::Parse(c.in);
    EXPECT_EQ(ip.IsPrivate(), c.is_private) << c.in;
    EXPECT_EQ(ip.IsLoopback(), c.loopback) << c.in;
  }
}

}  // namespace
}  // namespace platform::net
