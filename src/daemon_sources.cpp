// The daemon's table: the dns source runs here; the sources that speak
// HTTP run in the HTTP program, so that this one maps no HTTP or TLS
// library.

#include <array>

#include "src/dns/dns_resolver.h"
#include "src/sources.h"

namespace tarnwatch {

namespace {

// One line per source, in alphabetical order, as in http_sources.cpp.
constexpr std::array kSources = {
    Source{"aws", nullptr}, Source{"azure", nullptr},    Source{"dns", MakeResolver<dns::DNSResolver>},
    Source{"k8s", nullptr}, Source{"scaleway", nullptr},
};

}  // namespace

std::span<const Source> Sources() { return kSources; }

}  // namespace tarnwatch
