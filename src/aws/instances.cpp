#include "src/aws/instances.h"

#include <optional>

#include "platform/net/ip.h"

namespace tarnwatch::aws {

using platform::aws::ec2::DescribeInstancesInput;
using platform::aws::ec2::DescribeInstancesOutput;
using platform::aws::ec2::Instance;

platform::Result<std::vector<Instance>> fetchInstances(awsEc2Describer& client,
                                                       const std::vector<std::string>& groups) {
  // One filter carries every group, so that one listing serves them all.
  DescribeInstancesInput input;
  input.filters.push_back({"tag:" + std::string(kGroupTagKey), groups});
  input.max_results = kPageSize;

  std::vector<Instance> instances;
  for (;;) {
    platform::Result<DescribeInstancesOutput> page = client.DescribeInstances(input);
    if (!page) return platform::Fail(page.error());
    for (auto& reservation : page->reservations) {
      for (auto& instance : reservation.instances) instances.push_back(std::move(instance));
    }
    // EC2 may mark the last page with an empty nextToken rather than none.
    // An empty token is not a place to go on from: asking with it again
    // would never end the listing, so it ends it as an absent one does. A
    // page may be empty and still have a token; the listing goes on then.
    if (!page->next_token.has_value() || page->next_token->empty()) return instances;
    input.next_token = std::move(page->next_token);
  }
}

void extractInstances(const std::vector<Instance>& instances, std::string_view protocol, uint64_t port,
                      common::Groups& groups) {
  for (const Instance& instance : instances) {
    if (instance.private_dns_name.value_or("").empty() || instance.private_ip_address.value_or("").empty()) {
      continue;
    }
    const std::optional<std::string>* group_name = nullptr;
    for (const auto& tag : instance.tags) {
      if (tag.key == kGroupTagKey) {
        group_name = &tag.value;
        break;
      }
    }
    // An empty value names no group, not even one given as "".
    if (group_name == nullptr || group_name->value_or("").empty()) continue;
    for (common::Group& group : groups.List) {
      if (group.Name == **group_name) {
        group.Nodes.push_back(newNode(protocol, port, instance));
        break;
      }
    }
  }
}

common::Node newNode(std::string_view protocol, uint64_t port, const Instance& instance) {
  common::Node node;
  node.Name = instance.private_dns_name.value_or("");
  node.Proto = protocol;
  node.Port = port;
  if (const std::optional<platform::net::IP> ip =
          platform::net::IP::Parse(instance.private_ip_address.value_or(""))) {
    node.IP = ip->To16();
  }
  return node;
}

}  // namespace tarnwatch::aws
