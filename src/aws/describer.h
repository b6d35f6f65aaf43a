#pragma once

#include <utility>

#include "platform/aws/default_config.h"
#include "platform/aws/ec2.h"
#include "platform/base/error.h"

namespace tarnwatch::aws {

// The one EC2 operation the source uses. The source lists instances only
// through this, so that anything offering it can stand in for EC2.
class awsEc2Describer {
 public:
  virtual ~awsEc2Describer() = default;
  // One page of the listing, or the client's error.
  virtual platform::Result<platform::aws::ec2::DescribeInstancesOutput> DescribeInstances(
      const platform::aws::ec2::DescribeInstancesInput& input) = 0;
};

// The EC2 API client behind the interface.
class ec2ClientDescriber : public awsEc2Describer {
 public:
  explicit ec2ClientDescriber(platform::aws::ClientSetup setup) : client_(std::move(setup)) {}

  platform::Result<platform::aws::ec2::DescribeInstancesOutput> DescribeInstances(
      const platform::aws::ec2::DescribeInstancesInput& input) override {
    return client_.DescribeInstances(input);
  }

 private:
  platform::aws::ec2::Client client_;
};

}  // namespace tarnwatch::aws
