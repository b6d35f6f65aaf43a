#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform::scaleway {

// Scaleway names its zones "fr-par-1" (two lower-case letters, a dash,
// three to seven lower-case letters, a dash, one or two digits) and its
// regions "fr-par" (the zone's name up to its second dash).
bool IsZone(std::string_view name);
bool IsRegion(std::string_view name);

// The regions and zones Scaleway lists, for messages: "fr-par, nl-ams, ...".
std::string KnownRegionList();
std::string KnownZoneList();

// A zone as a user writes it: a zone name, or one of the legacy names par1
// and ams1 (fr-par-1 and nl-ams-1). A well-formed name that Scaleway does not
// list yet is accepted. Fails with
//   bad zone format, available zones are: fr-par-1, fr-par-2, ...
Result<std::string> ParseZone(std::string_view text);

// As ParseZone, for regions (par1 and ams1 are fr-par and nl-ams).
Result<std::string> ParseRegion(std::string_view text);

// The region of a zone: "fr-par" for "fr-par-1". Fails for a text that is
// not a zone name: invalid zone 'paris'
Result<std::string> ZoneRegion(std::string_view zone);

}  // namespace platform::scaleway
