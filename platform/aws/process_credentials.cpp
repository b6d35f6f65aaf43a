#include "platform/aws/process_credentials.h"

#include <fmt/format.h>

#include <array>

#include "platform/aws/credentials_json.h"
#include "platform/shell/run.h"

namespace platform::aws {

namespace {

// Far more than any credentials document; a program that prints more is not
// printing credentials.
constexpr size_t kMaxOutput = 1 << 20;

}  // namespace

Result<Credentials> ProcessProvider::Retrieve() {
  // The command is the profile owner's own text, run as they wrote it; its
  // output is never shown, as it holds the secret key.
  const std::string what = fmt::format("credential_process of profile {}: ", profile_);
  const std::array<std::string, 2> args = {"-c", command_};
  Result<std::string> output = shell::Output("/bin/sh", args, kProcessTimeout, kMaxOutput);
  if (!output) return Fail(Error::Wrap(output.error(), what));
  Result<Credentials> credentials = ParseProcessCredentials(*output);
  if (!credentials) return Fail(Error::Wrap(credentials.error(), what));
  credentials->source = "credential_process of profile " + profile_;
  return credentials;
}

}  // namespace platform::aws
