#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/aws/environment.h"
#include "platform/base/error.h"

namespace platform::aws {

// The properties of one section of the shared files: keys in lower case,
// values as written. A property with sub-properties keeps its raw value
// ("\nendpoint_url = http://a").
using Properties = std::map<std::string, std::string, std::less<>>;

// What the shared config and credentials files hold, merged: a profile found
// in both files has the properties of both, the credentials file winning for a
// key found in both.
struct SharedFiles {
  std::string config_path;       // the config file that was read (or tried)
  std::string credentials_path;  // the credentials file that was read (or tried)
  std::map<std::string, Properties, std::less<>> profiles;
  std::map<std::string, Properties, std::less<>> sso_sessions;  // [sso-session NAME]
  std::map<std::string, Properties, std::less<>> services;      // [services NAME]

  // The named profile, or null when neither file has it.
  const Properties* Profile(std::string_view name) const;
};

// Reads both shared files as the environment places them (AWS_CONFIG_FILE,
// AWS_SHARED_CREDENTIALS_FILE, else under HOME's .aws). A file that is missing
// or cannot be read counts as empty, and no syntax fails the load: lines that
// cannot be understood are skipped.
SharedFiles LoadSharedFiles(const Environment& env);

// Parses the text of one file into files, after what it already holds.
// credentials_file selects the credentials file's rules ([NAME] sections
// only) over the config file's ([profile NAME], [default], [services NAME],
// [sso-session NAME]).
void ParseSharedFile(std::string_view text, bool credentials_file, SharedFiles& files);

enum class RetryMode { kStandard, kAdaptive };

// Which address instance metadata is reached at when no endpoint is set.
enum class ImdsEndpointMode { kUnset, kIPv4, kIPv6 };

// What loading takes from the caller.
struct LoadOptions {
  // Wins over every other source of the region when not empty.
  std::string region;
  // The instance metadata endpoint and address mode, winning over the
  // environment and the profile when set (Go's WithEC2IMDSEndpoint and
  // WithEC2IMDSEndpointMode). An endpoint from any source wins over a mode.
  std::string imds_endpoint;
  ImdsEndpointMode imds_endpoint_mode = ImdsEndpointMode::kUnset;
};

// The AWS settings of this process: the environment, the shared files and
// the caller's options, resolved the way the AWS SDKs resolve them.
struct Config {
  Environment env;
  SharedFiles files;
  std::string profile_name;  // the selected profile: AWS_PROFILE, AWS_DEFAULT_PROFILE, else "default"
  Properties profile;        // its properties; empty when the files do not have it

  std::string region;  // empty when no source gives one; that fails a call, not the load

  int max_attempts = 3;
  RetryMode retry_mode = RetryMode::kStandard;
  bool use_fips_endpoint = false;
  bool use_dualstack_endpoint = false;
  bool disable_clock_skew_correction = false;

  // Instance metadata.
  bool imds_disabled = false;     // AWS_EC2_METADATA_DISABLED=true
  bool imds_v1_disabled = false;  // no fall-back to requests without a token
  std::string
      imds_endpoint;  // base URL: "http://169.254.169.254" or "http://[fd00:ec2::254]" by default,
                      // else the one configured, unchecked (a bad one fails the requests, not the load)

  // AWS_CA_BUNDLE (or the profile's ca_bundle): the path, and the PEM text read
  // from it at load time; both empty when not set.
  std::string ca_bundle_path;
  std::string ca_bundle;

  // AWS_IGNORE_CONFIGURED_ENDPOINT_URLS, else the profile's
  // ignore_configured_endpoint_urls: ServiceEndpoint then gives nothing.
  bool ignore_configured_endpoint_urls = false;

  // The endpoint URL set for a service, by its service ID as the SDKs name
  // it ("EC2", "STS"): AWS_ENDPOINT_URL_<ID>, else AWS_ENDPOINT_URL, else the
  // service's endpoint_url in the profile's services section, else the
  // profile's endpoint_url. None when nothing is set, or when
  // AWS_IGNORE_CONFIGURED_ENDPOINT_URLS (or the profile's
  // ignore_configured_endpoint_urls) is true.
  //
  // Empty variables count as unset, except where the Go SDK looks only at
  // whether they are set: with AWS_ENDPOINT_URL set (even empty) and
  // AWS_ENDPOINT_URL_<ID> unset, the services section is not consulted, and
  // with AWS_ENDPOINT_URL_<ID> set empty, the services section wins over
  // AWS_ENDPOINT_URL. A services entry whose endpoint_url is empty gives "".
  // The ID is upper-cased with blanks made '_' for the variable, lower-cased
  // the same way for the services section ("Secrets Manager":
  // AWS_ENDPOINT_URL_SECRETS_MANAGER, secrets_manager).
  std::optional<std::string> ServiceEndpoint(std::string_view service_id) const;
};

// Loads the settings. Fails, with a message that names the variable, file or
// profile, when AWS_PROFILE names a profile that neither file has, when an
// environment variable or profile property that must be a boolean, a number
// or one of a set of words is something else, or when AWS_CA_BUNDLE cannot be
// read. A missing region is not a failure.
Result<Config> LoadConfig(const Environment& env, const LoadOptions& options = {});

}  // namespace platform::aws
