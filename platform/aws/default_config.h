#pragma once

#include <memory>

#include "platform/aws/config.h"
#include "platform/aws/credentials.h"
#include "platform/aws/transport.h"

namespace platform::aws {

// Everything an AWS client needs: the settings, the credentials chosen for
// them, and the transports and clock the requests go through.
struct ClientSetup {
  Config config;
  Runtime runtime;
  std::shared_ptr<CredentialsCache> credentials;
};

// Loads the settings as LoadConfig does, chooses the credentials' source (see
// PlanCredentials) and prepares the transports. Nothing is sent: missing
// credentials, like a missing region, show when the first request is made.
Result<ClientSetup> LoadDefaultConfig(const Environment& env, const LoadOptions& options = {});

// As LoadDefaultConfig, with a runtime of the caller's (tests).
Result<ClientSetup> LoadDefaultConfig(const Environment& env, const LoadOptions& options, Runtime runtime);

}  // namespace platform::aws
