#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace tarnwatch::aws {

// The account the daemon runs as, as far as finding its files goes.
struct User {
  std::string name;
  std::string home;
};

// The variable that names the AWS shared credentials file.
inline constexpr std::string_view kSharedCredentialsVariable = "AWS_SHARED_CREDENTIALS_FILE";

// Outside operations, replaceable (tests put their own in place):
// the account of a user ID in the system's user database,
extern std::function<platform::Result<User>(uid_t)> lookupUserID;
// and the setter of a variable of the process environment.
extern std::function<platform::Error(const std::string& name, const std::string& value)> setEnv;

// The account this process runs as: its user ID looked up with lookupUserID;
// when that fails, USER and HOME of the environment, as long as neither is
// empty.
platform::Result<User> currentUser();

// Makes the AWS configuration loading find the credentials file of the
// account the daemon runs as, rather than the one under HOME: unless
// AWS_SHARED_CREDENTIALS_FILE is set (with any value, even empty), sets it to
// the account's home directory followed by "/.aws/credentials".
platform::Error setSharedCredentialsFile();

}  // namespace tarnwatch::aws
