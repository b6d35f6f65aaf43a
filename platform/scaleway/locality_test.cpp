/*
 * Checks the forms of zone and region names, the parsing of names as a user writes them, and the
 * step from a zone to its region. The first two tests put each text through both the zone and the
 * region function, since a name valid for one is refused by the other.
 */
#include "platform/scaleway/locality.h"

#include <gtest/gtest.h>

namespace platform::scaleway {
namespace {

TEST(Locality, NamesByForm) {
  struct Case {
    const char* name;
    bool zone;
    bool region;
  };
  // The limits are met from both sides: "xx-abcdefg-99" has the longest parts allowed, while
  // "fr-pa" is a letter short, "fr-parisxxx" a letter too long and "fr-par-100" a digit too long.
  const Case cases[] = {
      {"fr-par-1", true, false},     {"it-mil-1", true, false},    {"xx-abcdefg-99", true, false},
      {"fr-par", false, true},       {"xx-abcdefg", false, true},  {"fr-pa", false, false},
      {"fr-parisxxx", false, false}, {"fr-par-100", false, false}, {"fr-par-", false, false},
      {"FR-PAR-1", false, false},    {"f-par-1", false, false},    {"fr-par-1 ", false, false},
      {"par1", false, false},        {"", false, false},           {"fr-par-1/../x", false, false},
      {"fr-par-a", false, false},    {"fr_par", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsZone(c.name), c.zone) << c.name;
    EXPECT_EQ(IsRegion(c.name), c.region) << c.name;
  }
}

TEST(Locality, ParseZoneAndRegion) {
  const std::string zones =
      "bad zone format, available zones are: fr-par-1, fr-par-2, fr-par-3, nl-ams-1, nl-ams-2, nl-ams-3, "
      "pl-waw-1, pl-waw-2, pl-waw-3, it-mil-1";
  const std::string regions = "bad region format, available regions are: fr-par, nl-ams, pl-waw, it-mil";
  struct Case {
    const char* text;
    std::string zone;  // or the error
    std::string region;
  };
  // "de-fra-1" is accepted as a zone without being in the known list, because only the form
  // counts.
  const Case cases[] = {
      {"par1", "fr-par-1", "fr-par"},
      {"ams1", "nl-ams-1", "nl-ams"},
      {"fr-par-2", "fr-par-2", regions},
      {"de-fra-1", "de-fra-1", regions},
      {"pl-waw", zones, "pl-waw"},
      {"waw1", zones, regions},
      {"", zones, regions},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::string> zone = ParseZone(c.text);
    EXPECT_EQ(zone ? *zone : zone.error().Message(), c.zone);
    Result<std::string> region = ParseRegion(c.text);
    EXPECT_EQ(region ? *region : region.error().Message(), c.region);
  }
}

TEST(Locality, ZoneRegion) {
  EXPECT_EQ(ZoneRegion("fr-par-1").value_or(""), "fr-par");
  EXPECT_EQ(ZoneRegion("nl-ams-12").value_or(""), "nl-ams");
  // The legacy name par1 is refused here although ParseZone accepts it, so it has to go through
  // ParseZone first.
  for (const char* bad : {"paris", "par1", "fr-par", ""}) {
    Result<std::string> region = ZoneRegion(bad);
    ASSERT_FALSE(region.has_value());
    EXPECT_EQ(region.error().Message(), "invalid zone '" + std::string(bad) + "'");
  }
}

}  // namespace
}  // namespace platform::scaleway
