#include "platform/scaleway/locality.h"

#include <array>
#include <string>

namespace platform::scaleway {

namespace {

// The regions and zones Scaleway listed when this was written; only the
// messages use them, since a well-formed name is accepted whether listed or not.
constexpr std::array<std::string_view, 4> kKnownRegions = {"fr-par", "nl-ams", "pl-waw", "it-mil"};
constexpr std::array<std::string_view, 10> kKnownZones = {"fr-par-1", "fr-par-2", "fr-par-3", "nl-ams-1",
                                                          "nl-ams-2", "nl-ams-3", "pl-waw-1", "pl-waw-2",
                                                          "pl-waw-3", "it-mil-1"};

template <size_t N>
std::string JoinNames(const std::array<std::string_view, N>& names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Takes a run of min to max characters that pass is from the front of text.
template <typename Pred>
bool TakeRun(std::string_view& text, size_t min, size_t max, Pred is) {
  size_t n = 0;
  while (n < text.size() && n < max && is(text[n])) ++n;
  if (n < min) return false;
  text.remove_prefix(n);
  return true;
}

bool TakeDash(std::string_view& text) {
  if (text.empty() || text.front() != '-') return false;
  text.remove_prefix(1);
  return true;
}

// "fr-par": two letters, a dash, three to seven letters; rest gets what follows.
bool TakeRegion(std::string_view& text) {
  return TakeRun(text, 2, 2, IsLower) && TakeDash(text) && TakeRun(text, 3, 7, IsLower);
}

}  // namespace

bool IsRegion(std::string_view name) { return TakeRegion(name) && name.empty(); }

bool IsZone(std::string_view name) {
  return TakeRegion(name) && TakeDash(name) && TakeRun(name, 1, 2, IsDigit) && name.empty();
}

std::string KnownRegionList() { return JoinNames(kKnownRegions); }
std::string KnownZoneList() { return JoinNames(kKnownZones); }

Result<std::string> ParseZone(std::string_view text) {
  if (text == "par1") return std::string("fr-par-1");
  if (text == "ams1") return std::string("nl-ams-1");
  if (!IsZone(text)) return Fail("bad zone format, available zones are: " + KnownZoneList());
  return std::string(text);
}

Result<std::string> ParseRegion(std::string_view text) {
  if (text == "par1") return std::string("fr-par");
  if (text == "ams1") return std::string("nl-ams");
  if (!IsRegion(text)) return Fail("bad region format, available regions are: " + KnownRegionList());
  return std::string(text);
}

Result<std::string> ZoneRegion(std::string_view zone) {
  if (!IsZone(zone)) return Fail("invalid zone '" + std::string(zone) + "'");
  return std::string(zone.substr(0, zone.rfind('-')));
}

}  // namespace platform::scaleway
