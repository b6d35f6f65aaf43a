#pragma once

#include <optional>
#include <string>

#include "platform/aws/credentials.h"
#include "platform/aws/environment.h"
#include "platform/aws/transport.h"

namespace platform::aws {

// Where the container credentials are served, from
// AWS_CONTAINER_CREDENTIALS_RELATIVE_URI (on the ECS agent's address
// 169.254.170.2) or else AWS_CONTAINER_CREDENTIALS_FULL_URI; nothing when
// neither is set. A full URI over plain http must name a loopback address or
// one of the ECS and EKS agents' addresses (169.254.170.2, 169.254.170.23,
// fd00:ec2::23), and a host name must resolve to such addresses only, since
// the request carries an authorization token in the clear.
Result<std::optional<std::string>> ContainerCredentialsURL(const Environment& env);

// Credentials from the container credentials endpoint of ECS tasks and EKS
// Pod Identity. The authorization token comes from
// AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE, read again for every request (the
// agent replaces it), else from AWS_CONTAINER_AUTHORIZATION_TOKEN.
class ContainerProvider : public CredentialsProvider {
 public:
  ContainerProvider(std::string url, const Environment& env, Runtime runtime, int max_attempts);

  Result<Credentials> Retrieve() override;

 private:
  std::string url_;
  std::string token_file_;
  std::string token_;
  Runtime runtime_;
  int max_attempts_;
};

}  // namespace platform::aws
