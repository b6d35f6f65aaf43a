#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/environment.h"
#include "platform/base/error.h"

namespace platform::scaleway {

// The settings of one profile. Each is absent unless the file or the
// environment gives it; a value given empty is present and empty, and
// overrides an earlier one when profiles are merged.
struct Profile {
  std::optional<std::string> access_key;
  std::optional<std::string> secret_key;
  std::optional<std::string> api_url;
  std::optional<bool> insecure;
  std::optional<std::string> default_organization_id;
  std::optional<std::string> default_project_id;
  std::optional<std::string> default_region;
  std::optional<std::string> default_zone;
  std::optional<std::string> user_agent;
};

// The configuration file of the Scaleway tools: one unnamed profile at the
// top level, the name of the active profile and the named profiles.
struct Config {
  Profile top;
  std::optional<std::string> active_profile;
  std::map<std::string, Profile, std::less<>> profiles;
};

// The profile name that always means the top level.
inline constexpr std::string_view kDefaultProfileName = "default";

// Where the configuration file is: SCW_CONFIG_PATH when it is not empty,
// else scw/config.yaml under XDG_CONFIG_HOME when that is not empty, else
// .config/scw/config.yaml under HOME; "" when none of the three is set.
std::string ConfigPath(const Environment& env);

// Reads the configuration file at ConfigPath. Without SCW_CONFIG_PATH, a
// missing config.yaml is looked for as config.yml as well; when both are
// missing the error is that of the first. Fails when the file cannot be
// read or is not a valid configuration:
//   cannot read config file /home/u/.config/scw/config.yaml: no such file or directory
//   content of config file /tmp/c.yaml is invalid: yaml: ...
// A file larger than 1 MiB or nested deeper than 64 levels is refused. An
// empty file is an empty configuration. Never writes anything.
Result<Config> LoadConfig(const Environment& env);

// Parses the text of a configuration file; path only names it in errors.
// Unknown keys are ignored; a value of the wrong type fails the whole
// configuration; a named profile without any value is an empty profile.
Result<Config> ParseConfig(std::string_view text, std::string_view path);

// The profile to use: the one named by SCW_PROFILE when it is not empty,
// else the one active_profile names, merged over the top level (MergeProfiles);
// the top level alone when no name is given or the name is "default".
// Fails for a name the file does not hold ("given profile x does not
// exist") and for an active_profile given empty.
Result<Profile> ActiveProfile(const Config& config, const Environment& env);

// The profile of the environment variables: each field comes from its
// variable when that is set, even empty, else from the first legacy synonym
// that is set (SCW_TLSVERIFY with the meaning inverted), else stays absent.
// A boolean that does not parse as Go's strconv.ParseBool counts as false.
// The legacy region names par1 and ams1 become fr-par and nl-ams.
Profile LoadEnvProfile(const Environment& env);

// base with every field that over holds replaced by over's.
Profile MergeProfiles(Profile base, const Profile& over);

}  // namespace platform::scaleway
