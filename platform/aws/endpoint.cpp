/*
 * Works out the URL a service is reached at. ServiceURL prefers an endpoint from the
 * configuration; otherwise it maps the region to a partition and puts the host together from the
 * service prefix, the region and the partition's DNS suffix. The partition is found by matching
 * the shape of the region's name, not by a list of regions, so a new region in a known partition
 * needs no change here. RootURL then makes such a base usable as a request URL.
 */
#include "platform/aws/endpoint.h"

#include <fmt/format.h>

#include <cctype>

namespace platform::aws {

namespace {

bool IsWord(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    // The cast matters: isalnum is undefined for negative values, which a plain char may hold for
    // non-ASCII bytes.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_') return false;
  }
  return true;
}

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether region is "{prefix}-{word}-{digits}", as the partitions' region
// patterns say (^us-gov-\w+-\d+$ and the like).
bool Matches(std::string_view region, std::string_view prefix) {
  // The size test guards the index that follows it. Requiring "-" right after the prefix keeps
  // similar partitions apart: "us-isob-east-1" does not match "us-iso", because a "b" follows.
  if (!region.starts_with(prefix) || region.size() <= prefix.size() || region[prefix.size()] != '-')
    return false;
  const std::string_view rest = region.substr(prefix.size() + 1);
  const size_t dash = rest.find('-');
  // For "us-gov-west-1" the rest is "west-1", split into "west" and "1". A further dash would land
  // in the digits part and fail.
  return dash != std::string_view::npos && IsWord(rest.substr(0, dash)) && IsDigits(rest.substr(dash + 1));
}

}  // namespace

std::string RootURL(std::string_view base) {
  const size_t scheme_end = base.find("://");
  const size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  if (base.find_first_of("/?#", authority) == std::string_view::npos) return std::string(base) + "/";
  return std::string(base);
}

Partition PartitionOf(std::string_view region) {
  if (Matches(region, "cn")) return {"aws-cn", "amazonaws.com.cn", "api.amazonwebservices.com.cn"};
  if (Matches(region, "us-gov")) return {"aws-us-gov", "amazonaws.com", "api.aws"};
  if (Matches(region, "us-iso")) return {"aws-iso", "c2s.ic.gov", ""};
  if (Matches(region, "us-isob")) return {"aws-iso-b", "sc2s.sgov.gov", ""};
  if (Matches(region, "eu-isoe")) return {"aws-iso-e", "cloud.adc-e.uk", ""};
  if (Matches(region, "us-isof")) return {"aws-iso-f", "csp.hci.ic.gov", ""};
  // Every other region, and names that match no pattern, are taken for the
  // commercial partition, as the SDKs do.
  return {"aws", "amazonaws.com", "api.aws"};
}

Result<std::string> ServiceURL(const Config& config, std::string_view service_id, std::string_view prefix) {
  // Comes before the region check, so a configured endpoint works without a region.
  if (std::optional<std::string> configured = config.ServiceEndpoint(service_id)) {
    if (config.use_fips_endpoint)
      return Fail("Invalid Configuration: FIPS and custom endpoint are not supported");
    if (config.use_dualstack_endpoint) {
      return Fail("Invalid Configuration: Dualstack and custom endpoint are not supported");
    }
    return *configured;
  }
  if (config.region.empty()) return Fail("Invalid Configuration: Missing Region");
  const Partition partition = PartitionOf(config.region);
  std::string_view suffix = partition.dns_suffix;
  if (config.use_dualstack_endpoint) {
    if (partition.dual_stack_dns_suffix.empty()) {
      return Fail("DualStack is enabled but this partition does not support DualStack");
    }
    suffix = partition.dual_stack_dns_suffix;
  }
  // GovCloud's regular endpoints are FIPS endpoints already.
  const bool fips_name =
      config.use_fips_endpoint && !(partition.name == "aws-us-gov" && !config.use_dualstack_endpoint);
  return fmt::format("https://{}{}.{}.{}", prefix, fips_name ? "-fips" : "", config.region, suffix);
}

}  // namespace platform::aws
