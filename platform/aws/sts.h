#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/aws/config.h"
#include "platform/aws/credentials.h"
#include "platform/aws/retry.h"
#include "platform/aws/transport.h"

namespace platform::aws {

// What the STS calls need of the configuration: where STS is, and how often
// to try.
struct StsSettings {
  Result<std::string> endpoint = Fail("no endpoint");  // the base URL, or why there is none
  std::string region;
  RetryPolicy retry;

  static StsSettings From(const Config& config);
};

// Temporary credentials for a role, from STS AssumeRole, signed with the
// credentials of another source.
class AssumeRoleProvider : public CredentialsProvider {
 public:
  struct Options {
    std::string role_arn;
    std::string session_name;  // empty: made up from the time
    std::string external_id;   // empty: not sent
    std::optional<int> duration_seconds;
  };

  AssumeRoleProvider(StsSettings settings, Runtime runtime, std::shared_ptr<CredentialsCache> source,
                     Options options)
      : settings_(std::move(settings)),
        runtime_(std::move(runtime)),
        source_(std::move(source)),
        options_(std::move(options)) {}

  Result<Credentials> Retrieve() override;

 private:
  StsSettings settings_;
  Runtime runtime_;
  std::shared_ptr<CredentialsCache> source_;
  Options options_;
};

// Temporary credentials for a role, from STS AssumeRoleWithWebIdentity with
// the token in a file (a Kubernetes service account's, on EKS). The file is
// read again for every call, as its owner replaces the token before it
// expires. The call is not signed.
class WebIdentityProvider : public CredentialsProvider {
 public:
  struct Options {
    std::string role_arn;
    std::string session_name;  // empty: made up from the time
    std::string token_file;
  };

  WebIdentityProvider(StsSettings settings, Runtime runtime, Options options)
      : settings_(std::move(settings)), runtime_(std::move(runtime)), options_(std::move(options)) {}

  Result<Credentials> Retrieve() override;

 private:
  StsSettings settings_;
  Runtime runtime_;
  Options options_;
};

// Reads the answer of AssumeRole or AssumeRoleWithWebIdentity (operation is
// the action's name) into credentials. Exposed for tests.
Result<Credentials> ParseStsCredentials(std::string_view body, std::string_view operation);

}  // namespace platform::aws
