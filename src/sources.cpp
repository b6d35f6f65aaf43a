#include "src/sources.h"

#include <array>

#include "src/aws/aws_resolver.h"
#include "src/azure/azure_resolver.h"
#include "src/dns/dns_resolver.h"
#include "src/k8s/k8s_resolver.h"
#include "src/scaleway/scaleway_resolver.h"

namespace tarnwatch {

namespace {

template <typename T>
std::unique_ptr<common::Resolver> Make() {
  return std::make_unique<T>();
}

// One line per source, in alphabetical order.
constexpr std::array kSources = {
    Source{"aws", Make<aws::AWS2Resolver>},
    Source{"azure", Make<azure::AzureResolver>},
    Source{"dns", Make<dns::DNSResolver>},
    Source{"k8s", Make<k8s::K8SResolver>},
    Source{"scaleway", Make<scaleway::ScalewayResolver>},
};

}  // namespace

std::span<const Source> Sources() { return kSources; }

std::unique_ptr<common::Resolver> MakeSource(std::string_view word) {
  for (const Source& source : kSources) {
    if (source.word == word) return source.make();
  }
  return nullptr;
}

std::string UsageLine() {
  std::string line = "tarnwatch (";
  for (const Source& source : kSources) line.append(source.word).push_back('|');
  line += "-h|--help|-v|--version) [OPTIONS]\n";
  return line;
}

}  // namespace tarnwatch
