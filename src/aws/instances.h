#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/aws/ec2.h"
#include "platform/base/error.h"
#include "src/aws/describer.h"
#include "src/common/node.h"

namespace tarnwatch::aws {

// The tag that EC2 Auto Scaling puts on every instance it launches, with the
// group's name as its value. The listing filters on it and each instance is
// put in the group that it names.
inline constexpr std::string_view kGroupTagKey = "aws:autoscaling:groupName";

// How many instances one page may hold, the most EC2 allows.
inline constexpr int kPageSize = 1000;

// Every instance that carries the group tag with one of groups as its value,
// page after page, in the order EC2 gives them. One failed page fails the
// whole listing.
platform::Result<std::vector<platform::aws::ec2::Instance>> fetchInstances(
    awsEc2Describer& client, const std::vector<std::string>& groups);

// Adds one node per listed instance to the group of groups.List that the
// instance's group tag names. Instances without a private name or address,
// without the tag, or of a group that is not in the list are left out.
void extractInstances(const std::vector<platform::aws::ec2::Instance>& instances, std::string_view protocol,
                      uint64_t port, common::Groups& groups);

// The node of one instance: called by its private DNS name, reached at its
// private address (IPv4 held in the IPv4-mapped form; an address that does
// not parse gives no address at all).
common::Node newNode(std::string_view protocol, uint64_t port, const platform::aws::ec2::Instance& instance);

}  // namespace tarnwatch::aws
