#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/aws/config.h"
#include "platform/aws/credentials.h"
#include "platform/aws/transport.h"

namespace platform::aws {

// One source in the chain that makes the credentials. The first step gives
// the base credentials; each later step assumes a role with the credentials
// of the step before it.
struct CredentialStep {
  enum class Kind {
    kEnvironment,       // AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY
    kProfileKeys,       // aws_access_key_id and aws_secret_access_key of a profile
    kWebIdentity,       // AssumeRoleWithWebIdentity with a token file
    kProcess,           // a profile's credential_process
    kContainer,         // the container credentials endpoint
    kInstanceMetadata,  // the EC2 instance metadata service
    kAssumeRole,        // STS AssumeRole
  };

  Kind kind = Kind::kInstanceMetadata;
  std::string profile;  // the profile the step was taken from; empty for the environment
  Credentials keys;     // kEnvironment, kProfileKeys
  std::string role_arn;
  std::string session_name;
  std::string external_id;
  std::optional<int> duration_seconds;
  std::string token_file;  // kWebIdentity
  std::string command;     // kProcess
  std::string url;         // kContainer
};

// Chooses the credentials' source the way the AWS SDKs' default chain does,
// once, from what is configured (it does not try one source after another):
//
//  1. keys in the environment (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY);
//  2. AWS_WEB_IDENTITY_TOKEN_FILE with AWS_ROLE_ARN;
//  3. the selected profile: source_profile with role_arn (followed through
//     other profiles), its keys, credential_source with role_arn,
//     web_identity_token_file with role_arn, credential_process;
//  4. the container credentials endpoint;
//  5. the instance metadata service.
//
// Fails for settings that cannot work: a role without the source of its
// credentials, a source_profile that does not exist or has no credentials,
// profiles whose source_profile settings form a loop, a web identity
// without role, an unknown credential_source, a container endpoint on a host
// that is not allowed, and profiles that need AWS IAM Identity Center (SSO)
// or a console login session, which are not supported.
Result<std::vector<CredentialStep>> PlanCredentials(const Config& config);

// The credentials that plan makes, cached (see CredentialsCache).
std::shared_ptr<CredentialsCache> BuildCredentials(const Config& config,
                                                   const std::vector<CredentialStep>& plan,
                                                   const Runtime& runtime);

}  // namespace platform::aws
