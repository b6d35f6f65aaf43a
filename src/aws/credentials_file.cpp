#include "src/aws/credentials_file.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tarnwatch::aws {

using platform::Error;
using platform::Result;

namespace {

// The account database's entry for uid, through the name services that the
// system is configured with (files, and whatever nsswitch adds).
Result<User> LookupUserIDInDatabase(uid_t uid) {
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int status = 0;
  while ((status = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  const std::string id = std::to_string(uid);
  // Not finding the entry is not an error to getpwuid_r; several name
  // services report it as one of these numbers all the same.
  if (found == nullptr && (status == 0 || status == ENOENT || status == ESRCH)) {
    return platform::Fail("user: unknown userid " + id);
  }
  if (found == nullptr)
    return platform::Fail("user: lookup userid " + id + ": " + platform::SystemReason(status));
  return User{found->pw_name != nullptr ? found->pw_name : "", found->pw_dir != nullptr ? found->pw_dir : ""};
}

Error SetProcessVariable(const std::string& name, const std::string& value) {
  // Start-up runs on the main thread alone; no other task reads the
  // environment while it is changed.
  if (setenv(name.c_str(), value.c_str(), 1) != 0) {  // NOLINT(concurrency-mt-unsafe)
    return Error("setenv " + name + ": " + platform::SystemReason(errno), errno);
  }
  return {};
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read at start-up
  return value != nullptr ? value : "";
}

}  // namespace

std::function<Result<User>(uid_t)> lookupUserID = LookupUserIDInDatabase;
std::function<Error(const std::string&, const std::string&)> setEnv = SetProcessVariable;

Result<User> currentUser() {
  Result<User> user = lookupUserID(getuid());
  if (user) return user;
  // Without an entry (a container started with an arbitrary user ID, say)
  // the environment says who and where the user is.
  User fallback{Variable("USER"), Variable("HOME")};
  if (!fallback.name.empty() && !fallback.home.empty()) return fallback;
  std::string missing;
  if (fallback.name.empty()) missing = "$USER";
  if (fallback.home.empty()) missing += missing.empty() ? "$HOME" : " and $HOME";
  return platform::Fail(Error::Wrap(user.error(), "", ", and " + missing + " not set in the environment"));
}

Error setSharedCredentialsFile() {
  const std::string variable(kSharedCredentialsVariable);
  // Set, even to the empty text: the user has chosen, and the configuration
  // loading knows what to make of it.
  if (std::getenv(variable.c_str()) != nullptr) return {};  // NOLINT(concurrency-mt-unsafe): start-up
  Result<User> user = currentUser();
  if (!user) return Error::Wrap(user.error(), "cannot retrieve current user: ");
  return setEnv(variable, user->home + "/.aws/credentials");
}

}  // namespace tarnwatch::aws
