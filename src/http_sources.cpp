// The HTTP program's table: every source runs here.

#include <array>

#include "src/aws/aws_resolver.h"
#include "src/azure/azure_resolver.h"
#include "src/dns/dns_resolver.h"
#include "src/k8s/k8s_resolver.h"
#include "src/scaleway/scaleway_resolver.h"
#include "src/sources.h"

namespace tarnwatch {

namespace {

// One line per source, in alphabetical order, as in daemon_sources.cpp.
constexpr std::array kSources = {
    Source{"aws", MakeResolver<aws::AWS2Resolver>},
    Source{"azure", MakeResolver<azure::AzureResolver>},
    Source{"dns", MakeResolver<dns::DNSResolver>},
    Source{"k8s", MakeResolver<k8s::K8SResolver>},
    Source{"scaleway", MakeResolver<scaleway::ScalewayResolver>},
};

}  // namespace

std::span<const Source> Sources() { return kSources; }

}  // namespace tarnwatch
