#pragma once

#include <string>

#include "platform/aws/credentials.h"

namespace platform::aws {

// Credentials printed by a program: the profile's credential_process, run
// through /bin/sh -c with this process's environment, standard input and
// standard error. It has kProcessTimeout to finish.
class ProcessProvider : public CredentialsProvider {
 public:
  ProcessProvider(std::string profile, std::string command)
      : profile_(std::move(profile)), command_(std::move(command)) {}

  Result<Credentials> Retrieve() override;

 private:
  std::string profile_;
  std::string command_;
};

inline constexpr std::chrono::minutes kProcessTimeout{1};

}  // namespace platform::aws
