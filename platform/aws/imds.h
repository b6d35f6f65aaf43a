#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/aws/config.h"
#include "platform/aws/credentials.h"
#include "platform/aws/transport.h"

namespace platform::aws {

// A client of the EC2 instance metadata service (IMDSv2): every request
// carries a session token, fetched with a PUT and kept until it expires.
// When the service refuses tokens (403, 404 or 405, an old proxy) or does
// not answer the PUT, requests go without one (IMDSv1) unless the
// configuration forbids it.
class ImdsClient {
 public:
  ImdsClient(const Config& config, Runtime runtime);

  // The text at path below /latest/ ("meta-data/iam/security-credentials/").
  // Errors read "operation error ec2imds: GetMetadata, http response error
  // StatusCode: 404".
  Result<std::string> GetMetadata(std::string_view path);

 private:
  // The session token, fetching a new one when needed; "" to go without.
  Result<std::string> Token();

  std::string endpoint_;
  bool disabled_;
  bool v1_disabled_;
  Runtime runtime_;

  std::mutex mu_;
  std::string token_;
  Clock::time_point token_expires_;
  bool without_token_ = false;  // the service refused tokens: IMDSv1
};

// The credentials of the role attached to the instance: the first role the
// metadata service lists, then its credentials.
class ImdsRoleProvider : public CredentialsProvider {
 public:
  ImdsRoleProvider(const Config& config, Runtime runtime) : client_(config, std::move(runtime)) {}

  Result<Credentials> Retrieve() override;

 private:
  ImdsClient client_;
};

// The token's lifetime asked for, in seconds. The AWS SDK for Go asks for 5
// minutes; others for 6 hours.
inline constexpr int kImdsTokenTtlSeconds = 300;

}  // namespace platform::aws
