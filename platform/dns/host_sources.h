#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::dns {

// Where host names are looked up, in the order of the "hosts:" line of
// nsswitch.conf(5). Only the host table ("files") and DNS ("dns") are
// known; other services and the bracketed actions are passed over.
enum class HostSource { kFiles, kDns };

// The sources of the "hosts:" line of text; without one, the C library's
// own default: DNS, then the host table.
std::vector<HostSource> ParseHostSources(std::string_view nsswitch_text);

// The same for a file; a file that cannot be read counts as one without a
// "hosts:" line.
std::vector<HostSource> ReadHostSources(const std::string& path);

}  // namespace platform::dns
