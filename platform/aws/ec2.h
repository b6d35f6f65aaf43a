#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/aws/default_config.h"
#include "platform/aws/retry.h"

namespace platform::aws::ec2 {

// The parts of EC2's DescribeInstances that a caller may set and read. Every
// field of an answer may be absent; absent and empty are told apart.

struct Filter {
  std::string name;
  std::vector<std::string> values;
};

struct DescribeInstancesInput {
  std::vector<Filter> filters;
  std::optional<int> max_results;
  std::optional<std::string> next_token;
};

struct Tag {
  std::optional<std::string> key;
  std::optional<std::string> value;
};

struct Instance {
  std::optional<std::string> private_dns_name;
  std::optional<std::string> private_ip_address;
  std::vector<Tag> tags;
};

struct Reservation {
  std::vector<Instance> instances;
};

struct DescribeInstancesOutput {
  std::vector<Reservation> reservations;
  std::optional<std::string> next_token;
};

// The API version the requests are made for.
inline constexpr std::string_view kApiVersion = "2016-11-15";

// The form body of a DescribeInstances request: Action and Version, then
// Filter.N.Name and Filter.N.Value.M (numbered from 1), MaxResults and
// NextToken, every name and value encoded as SigV4 encodes them.
std::string EncodeDescribeInstances(const DescribeInstancesInput& input);

// Reads a DescribeInstances answer (any API version: names are matched
// without namespace). Of an instance, only its own privateDnsName,
// privateIpAddress and tagSet are read, never the copies in its network
// interfaces. Text is kept as sent, entities decoded.
Result<DescribeInstancesOutput> ParseDescribeInstances(std::string_view body);
// As ParseDescribeInstances, reading body in place (it is changed).
Result<DescribeInstancesOutput> ParseDescribeInstancesInPlace(std::string& body);

// An EC2 client: requests signed with the configured credentials, sent to
// the configured endpoint (AWS_ENDPOINT_URL_EC2, ...) or the region's, with
// the standard retries.
class Client {
 public:
  explicit Client(ClientSetup setup);

  // One page. Errors read as the AWS SDK for Go's:
  //   operation error EC2: DescribeInstances, https response error StatusCode: 401, RequestID: …, api error
  //   AuthFailure: …
  Result<DescribeInstancesOutput> DescribeInstances(const DescribeInstancesInput& input);

 private:
  ClientSetup setup_;
  Result<std::string> endpoint_;
  RetryPolicy retry_;
};

}  // namespace platform::aws::ec2
