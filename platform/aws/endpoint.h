#pragma once

#include <string>
#include <string_view>

#include "platform/aws/config.h"
#include "platform/base/error.h"

namespace platform::aws {

// The base URL of a service for the configuration: the endpoint configured
// for service_id ("EC2", "STS") when there is one, used as given; else
// https://{prefix}.{region}.{DNS suffix of the region's partition}, with the
// FIPS and dual-stack variants when configured.
//
// Fails, as the SDKs' endpoint rules do, with "Invalid Configuration: Missing
// Region" when there is no region, and when FIPS or dual-stack is asked for
// together with a configured endpoint or in a partition that has no such
// endpoints.
Result<std::string> ServiceURL(const Config& config, std::string_view service_id, std::string_view prefix);

// The URL to send a request for the service's root to: base with "/" added
// when it has no path ("https://sts.us-east-1.amazonaws.com/").
std::string RootURL(std::string_view base);

// The DNS suffixes of the partition a region belongs to: "amazonaws.com" and
// "api.aws" for the commercial regions, "amazonaws.com.cn" and
// "api.amazonwebservices.com.cn" for China, ... The dual-stack suffix is
// empty where the partition has none.
struct Partition {
  std::string_view name;
  std::string_view dns_suffix;
  std::string_view dual_stack_dns_suffix;
};
Partition PartitionOf(std::string_view region);

}  // namespace platform::aws
