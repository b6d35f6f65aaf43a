#include "platform/aws/config.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <vector>

#include "platform/aws/shared_file.h"
#include "platform/base/file.h"
#include "platform/base/strconv.h"
#include "platform/http/trust_store.h"

namespace platform::aws {

namespace {

constexpr std::string_view kIPv4Endpoint = "http://169.254.169.254";
constexpr std::string_view kIPv6Endpoint = "http://[fd00:ec2::254]";
constexpr int kDefaultMaxAttempts = 3;

// The largest request_min_compression_size_bytes the SDKs accept (10 MiB).
constexpr int64_t kMaxCompressionSize = 10485760;

// The value of name, or nothing when it is unset or empty: the SDKs read an
// empty variable as an unset one.
std::optional<std::string_view> NonEmpty(const Environment& env, std::string_view name) {
  const std::optional<std::string_view> value = env.Lookup(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// The environment's setting when it has one, else the profile's.
template <typename T>
std::optional<T> Either(const std::optional<T>& environment, const std::optional<T>& profile) {
  return environment ? environment : profile;
}

// A property of the profile, present even when its value is empty.
std::optional<std::string_view> Property(const Properties& profile, std::string_view key) {
  const auto it = profile.find(key);
  if (it == profile.end()) return std::nullopt;
  return std::string_view(it->second);
}

// ---- The home directory and the files under it.

// HOME, else the home directory that the account database gives the user the
// process runs as; "" when neither has one.
std::string HomeDir(const Environment& env) {
  if (const auto home = NonEmpty(env, "HOME")) return std::string(*home);
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return {};
  return found->pw_dir;
}

// home + "/" + rest without a doubled '/'; rest alone, relative to the
// working directory, when there is no home, as Go's filepath.Join gives it.
std::string UnderHome(std::string home, std::string_view rest) {
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home.empty()) return std::string(rest);
  if (home != "/") home += '/';
  return home.append(rest);
}

// ---- Values of the environment and of the profile.

Error InvalidVariable(std::string_view name, std::string_view value, std::string_view need) {
  return Error("invalid value for environment variable, " + std::string(name) + "=" + std::string(value) +
               ", need " + std::string(need));
}

Error InvalidProperty(std::string_view profile, std::string_view key, std::string_view value,
                      std::string_view need) {
  return Error("invalid value in shared config profile " + std::string(profile) + ", " + std::string(key) +
               "=" + std::string(value) + ", need " + std::string(need));
}

// true or false in any case; an unset or empty variable leaves out as it is.
Error EnvBool(const Environment& env, std::string_view name, std::optional<bool>& out) {
  const auto value = NonEmpty(env, name);
  if (!value) return {};
  if (EqualFoldAscii(*value, "true")) {
    out = true;
  } else if (EqualFoldAscii(*value, "false")) {
    out = false;
  } else {
    return InvalidVariable(name, *value, "true, false");
  }
  return {};
}

// A boolean of the profile: any value but true (in any case) is false, as
// the Go SDK has always read these.
std::optional<bool> ProfileBool(const Properties& profile, std::string_view key) {
  const auto value = Property(profile, key);
  if (!value) return std::nullopt;
  return EqualFoldAscii(*value, "true");
}

// IPv4 or IPv6 in any case, blanks around it allowed; kUnset for a blank
// text; nothing for any other.
std::optional<ImdsEndpointMode> ParseEndpointMode(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t\n\v\f\r");
  if (start == std::string_view::npos) return ImdsEndpointMode::kUnset;
  text = text.substr(start, text.find_last_not_of(" \t\n\v\f\r") - start + 1);
  if (EqualFoldAscii(text, "IPv4")) return ImdsEndpointMode::kIPv4;
  if (EqualFoldAscii(text, "IPv6")) return ImdsEndpointMode::kIPv6;
  return std::nullopt;
}

// A number of attempts, 0 meaning not set (the default applies); nothing for
// a negative number, with which the SDKs would retry without end, or for
// another text.
std::optional<int> ParseMaxAttempts(std::string_view text, int base) {
  const strconv::ParsedInt n = strconv::ParseInt(text, base);
  if (n.status != strconv::NumStatus::kOk || n.value < 0 || n.value > INT_MAX) return std::nullopt;
  return static_cast<int>(n.value);
}

std::optional<RetryMode> ParseRetryMode(std::string_view text) {
  if (text == "standard") return RetryMode::kStandard;
  if (text == "adaptive") return RetryMode::kAdaptive;
  return std::nullopt;
}

// Settings that the daemon does not use but that the SDKs refuse at load time
// when they hold a value outside their set: a configuration the SDKs reject
// is rejected here too.
enum class Kind { kBool, kWordAnyCase, kWordExact, kCompressionSize };

struct Checked {
  std::string_view name;
  Kind kind;
  std::string_view words;  // the allowed values, as the message lists them
  bool empty_allowed = false;
};

constexpr std::array kCheckedVariables = {
    Checked{"AWS_DISABLE_REQUEST_COMPRESSION", Kind::kBool, "true, false"},
    Checked{"AWS_REQUEST_MIN_COMPRESSION_SIZE_BYTES", Kind::kCompressionSize,
            "an integer from 0 to 10485760"},
    Checked{"AWS_ENABLE_ENDPOINT_DISCOVERY", Kind::kWordAnyCase, "true, false, auto"},
    Checked{"AWS_S3_USE_ARN_REGION", Kind::kBool, "true, false"},
    Checked{"AWS_S3_DISABLE_MULTIREGION_ACCESS_POINTS", Kind::kBool, "true, false"},
    Checked{"AWS_DEFAULTS_MODE", Kind::kWordAnyCase,
            "auto, cross-region, in-region, legacy, mobile, standard"},
    Checked{"AWS_S3_DISABLE_EXPRESS_SESSION_AUTH", Kind::kBool, "true, false"},
    Checked{"AWS_ACCOUNT_ID_ENDPOINT_MODE", Kind::kWordExact, "preferred, required, disabled"},
    Checked{"AWS_REQUEST_CHECKSUM_CALCULATION", Kind::kWordAnyCase, "when_supported, when_required"},
    Checked{"AWS_RESPONSE_CHECKSUM_VALIDATION", Kind::kWordAnyCase, "when_supported, when_required"},
    Checked{"AWS_RESTRICT_FILE_PERMISSIONS", Kind::kWordAnyCase, "user_read_write, unrestricted"},
};

constexpr std::array kCheckedProperties = {
    Checked{"defaults_mode", Kind::kWordAnyCase, "auto, cross-region, in-region, legacy, mobile, standard",
            true},
    Checked{"disable_request_compression", Kind::kWordExact, "true, false"},
    Checked{"request_min_compression_size_bytes", Kind::kCompressionSize, "an integer from 0 to 10485760"},
    Checked{"account_id_endpoint_mode", Kind::kWordExact, "preferred, required, disabled"},
    Checked{"request_checksum_calculation", Kind::kWordAnyCase, "when_supported, when_required"},
    Checked{"response_checksum_validation", Kind::kWordAnyCase, "when_supported, when_required"},
};

bool Allowed(const Checked& check, std::string_view value, int base) {
  if (value.empty()) return check.empty_allowed;
  switch (check.kind) {
    case Kind::kBool: return EqualFoldAscii(value, "true") || EqualFoldAscii(value, "false");
    case Kind::kCompressionSize: {
      const strconv::ParsedInt n = strconv::ParseInt(value, base);
      return n.status == strconv::NumStatus::kOk && n.value >= 0 && n.value <= kMaxCompressionSize;
    }
    case Kind::kWordAnyCase:
    case Kind::kWordExact:
      for (std::string_view words = check.words; !words.empty();) {
        const size_t comma = words.find(", ");
        const std::string_view word = words.substr(0, comma);
        if (check.kind == Kind::kWordExact ? value == word : EqualFoldAscii(value, word)) return true;
        words.remove_prefix(comma == std::string_view::npos ? words.size() : comma + 2);
      }
      return false;
  }
  return false;
}

// ---- The steps of loading.

// What the environment sets, checked: a value outside its set fails the load.
struct EnvSettings {
  std::optional<bool> use_fips_endpoint;
  std::optional<bool> use_dualstack_endpoint;
  std::optional<bool> disable_clock_skew_correction;
  std::optional<bool> imds_v1_disabled;
  std::optional<bool> ignore_configured_endpoint_urls;
  ImdsEndpointMode imds_endpoint_mode = ImdsEndpointMode::kUnset;
  int max_attempts = 0;  // 0: not set
  std::optional<RetryMode> retry_mode;
};

Result<EnvSettings> ReadEnvironment(const Environment& env) {
  EnvSettings s;
  for (const auto& [name, out] : {
           std::pair{"AWS_USE_FIPS_ENDPOINT", &s.use_fips_endpoint},
           std::pair{"AWS_USE_DUALSTACK_ENDPOINT", &s.use_dualstack_endpoint},
           std::pair{"AWS_DISABLE_CLOCK_SKEW_CORRECTION", &s.disable_clock_skew_correction},
           std::pair{"AWS_EC2_METADATA_V1_DISABLED", &s.imds_v1_disabled},
           std::pair{"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", &s.ignore_configured_endpoint_urls},
       }) {
    if (Error e = EnvBool(env, name, *out); e.Failed()) return Fail(e);
  }
  if (const auto text = NonEmpty(env, "AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE")) {
    const std::optional<ImdsEndpointMode> mode = ParseEndpointMode(*text);
    if (!mode) return Fail(InvalidVariable("AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE", *text, "IPv4, IPv6"));
    s.imds_endpoint_mode = *mode;
  }
  if (const auto text = NonEmpty(env, "AWS_MAX_ATTEMPTS")) {
    const std::optional<int> attempts = ParseMaxAttempts(*text, 10);
    if (!attempts) return Fail(InvalidVariable("AWS_MAX_ATTEMPTS", *text, "a positive integer"));
    s.max_attempts = *attempts;
  }
  if (const auto mode = NonEmpty(env, "AWS_RETRY_MODE")) {
    s.retry_mode = ParseRetryMode(*mode);
    if (!s.retry_mode) return Fail(InvalidVariable("AWS_RETRY_MODE", *mode, "standard, adaptive"));
  }
  for (const Checked& check : kCheckedVariables) {
    const auto value = NonEmpty(env, check.name);
    if (value && !Allowed(check, *value, 10)) return Fail(InvalidVariable(check.name, *value, check.words));
  }
  return s;
}

// What the selected profile sets, checked as the SDKs check it: the words and
// numbers must be valid even where the environment overrides them. Booleans
// are not checked (see ProfileBool).
struct ProfileSettings {
  ImdsEndpointMode imds_endpoint_mode = ImdsEndpointMode::kUnset;
  int max_attempts = 0;  // 0: not set
  std::optional<RetryMode> retry_mode;
};

Result<ProfileSettings> ReadProfile(std::string_view name, const Properties& profile) {
  ProfileSettings s;
  if (const auto text = Property(profile, "ec2_metadata_service_endpoint_mode")) {
    const std::optional<ImdsEndpointMode> mode = ParseEndpointMode(*text);
    if (!mode) return Fail(InvalidProperty(name, "ec2_metadata_service_endpoint_mode", *text, "IPv4, IPv6"));
    s.imds_endpoint_mode = *mode;
  }
  if (const auto text = Property(profile, "max_attempts")) {
    const std::optional<int> attempts = ParseMaxAttempts(*text, 0);
    if (!attempts) return Fail(InvalidProperty(name, "max_attempts", *text, "a positive integer"));
    s.max_attempts = *attempts;
  }
  if (const auto mode = Property(profile, "retry_mode")) {
    s.retry_mode = ParseRetryMode(*mode);
    if (!s.retry_mode) return Fail(InvalidProperty(name, "retry_mode", *mode, "standard, adaptive"));
  }
  for (const Checked& check : kCheckedProperties) {
    const auto value = Property(profile, check.name);
    if (value && !Allowed(check, *value, 0))
      return Fail(InvalidProperty(name, check.name, *value, check.words));
  }
  return s;
}

// The PEM bundle named by AWS_CA_BUNDLE, else by the profile's ca_bundle. It
// must hold at least one certificate, as the SDKs require.
Error LoadCABundle(const Environment& env, Config& config) {
  std::string source;
  if (const auto path = NonEmpty(env, "AWS_CA_BUNDLE")) {
    config.ca_bundle_path = *path;
    source = "AWS_CA_BUNDLE";
  } else if (const auto property = Property(config.profile, "ca_bundle"); property && !property->empty()) {
    config.ca_bundle_path = *property;
    source = "ca_bundle of shared config profile " + config.profile_name;
  } else {
    return {};
  }
  const std::string prefix = "failed to load custom CA bundle PEM file named by " + source + ": ";
  Result<std::string> pem = ReadFile(config.ca_bundle_path);
  if (!pem) return Error::Wrap(pem.error(), prefix);
  if (Result<http::TrustStore> store = http::TrustStore::FromPEM(*pem); !store) {
    return Error::Wrap(store.error(), prefix + config.ca_bundle_path + ": ");
  }
  config.ca_bundle = std::move(*pem);
  return {};
}

std::string EndpointFor(ImdsEndpointMode mode) {
  return std::string(mode == ImdsEndpointMode::kIPv6 ? kIPv6Endpoint : kIPv4Endpoint);
}

}  // namespace

SharedFiles LoadSharedFiles(const Environment& env) {
  SharedFiles files;
  std::optional<std::string> home;  // looked up only when a default path is needed
  const auto locate = [&](std::string_view variable, std::string_view under_home) {
    if (const auto path = NonEmpty(env, variable)) return std::string(*path);
    if (!home) home = HomeDir(env);
    return UnderHome(*home, under_home);
  };
  files.config_path = locate("AWS_CONFIG_FILE", ".aws/config");
  files.credentials_path = locate("AWS_SHARED_CREDENTIALS_FILE", ".aws/credentials");
  // A file that cannot be read (missing, a directory, no permission) is taken
  // as empty, and the other locations are not tried instead.
  if (const Result<std::string> text = ReadFile(files.config_path)) ParseSharedFile(*text, false, files);
  if (const Result<std::string> text = ReadFile(files.credentials_path)) ParseSharedFile(*text, true, files);
  return files;
}

Result<Config> LoadConfig(const Environment& env, const LoadOptions& options) {
  // The environment is checked first, then the profile, then the files that
  // settings name, in the order the Go SDK reports failures.
  Result<EnvSettings> from_env = ReadEnvironment(env);
  if (!from_env) return Fail(from_env.error());

  Config config;
  config.env = env;
  config.files = LoadSharedFiles(env);
  const auto aws_profile = NonEmpty(env, "AWS_PROFILE");
  config.profile_name =
      std::string(aws_profile ? *aws_profile : NonEmpty(env, "AWS_DEFAULT_PROFILE").value_or("default"));
  if (const Properties* profile = config.files.Profile(config.profile_name)) {
    config.profile = *profile;
  } else if (aws_profile) {
    // Only a profile asked for by AWS_PROFILE must exist: a missing default
    // profile, or one named by AWS_DEFAULT_PROFILE, is an empty one.
    return Fail("failed to get shared config profile, " + config.profile_name);
  }
  Result<ProfileSettings> from_profile = ReadProfile(config.profile_name, config.profile);
  if (!from_profile) return Fail(from_profile.error());
  const Properties& profile = config.profile;

  if (!options.region.empty()) {
    config.region = options.region;
  } else if (const auto region = NonEmpty(env, "AWS_REGION")) {
    config.region = *region;
  } else if (const auto default_region = NonEmpty(env, "AWS_DEFAULT_REGION")) {
    config.region = *default_region;
  } else {
    config.region = Property(profile, "region").value_or("");
  }

  config.use_fips_endpoint =
      Either(from_env->use_fips_endpoint, ProfileBool(profile, "use_fips_endpoint")).value_or(false);
  config.use_dualstack_endpoint =
      Either(from_env->use_dualstack_endpoint, ProfileBool(profile, "use_dualstack_endpoint"))
          .value_or(false);
  config.disable_clock_skew_correction = from_env->disable_clock_skew_correction.value_or(false);
  config.ignore_configured_endpoint_urls = Either(from_env->ignore_configured_endpoint_urls,
                                                  ProfileBool(profile, "ignore_configured_endpoint_urls"))
                                               .value_or(false);
  config.max_attempts = from_env->max_attempts > 0       ? from_env->max_attempts
                        : from_profile->max_attempts > 0 ? from_profile->max_attempts
                                                         : kDefaultMaxAttempts;
  config.retry_mode = Either(from_env->retry_mode, from_profile->retry_mode).value_or(RetryMode::kStandard);

  // Instance metadata. Only "true" turns it off; any other value leaves it on.
  config.imds_disabled = EqualFoldAscii(env.Get("AWS_EC2_METADATA_DISABLED"), "true");
  config.imds_v1_disabled =
      Either(from_env->imds_v1_disabled, ProfileBool(profile, "ec2_metadata_v1_disabled")).value_or(false);
  if (!options.imds_endpoint.empty()) {
    config.imds_endpoint = options.imds_endpoint;
  } else if (const auto endpoint = NonEmpty(env, "AWS_EC2_METADATA_SERVICE_ENDPOINT")) {
    config.imds_endpoint = *endpoint;
  } else if (const auto property = Property(profile, "ec2_metadata_service_endpoint");
             property && !property->empty()) {
    config.imds_endpoint = *property;
  } else if (options.imds_endpoint_mode != ImdsEndpointMode::kUnset) {
    config.imds_endpoint = EndpointFor(options.imds_endpoint_mode);
  } else if (from_env->imds_endpoint_mode != ImdsEndpointMode::kUnset) {
    config.imds_endpoint = EndpointFor(from_env->imds_endpoint_mode);
  } else {
    config.imds_endpoint = EndpointFor(from_profile->imds_endpoint_mode);
  }

  if (Error e = LoadCABundle(env, config); e.Failed()) return Fail(e);
  return config;
}

std::optional<std::string> Config::ServiceEndpoint(std::string_view service_id) const {
  if (ignore_configured_endpoint_urls) return std::nullopt;
  std::string variable = "AWS_ENDPOINT_URL_";
  std::string key;
  for (const char c : service_id) {
    const char normal = c == ' ' ? '_' : c;
    variable += normal >= 'a' && normal <= 'z' ? static_cast<char>(normal - 'a' + 'A') : normal;
    key += normal >= 'A' && normal <= 'Z' ? static_cast<char>(normal - 'A' + 'a') : normal;
  }

  // The endpoint of every service: AWS_ENDPOINT_URL, else the profile's endpoint_url.
  std::optional<std::string> global;
  if (const auto value = NonEmpty(env, "AWS_ENDPOINT_URL")) {
    global = std::string(*value);
  } else if (const auto property = Property(profile, "endpoint_url"); property && !property->empty()) {
    global = std::string(*property);
  }
  // Go's service clients consult the service's own settings unless
  // AWS_ENDPOINT_URL is set and AWS_ENDPOINT_URL_<ID> is not, empty or not.
  if (env.Lookup("AWS_ENDPOINT_URL") && !env.Lookup(variable)) return global;
  if (const auto value = NonEmpty(env, variable)) return std::string(*value);
  if (const auto section_name = Property(profile, "services"); section_name && !section_name->empty()) {
    const auto section = files.services.find(*section_name);
    if (section != files.services.end()) {
      if (const auto service = Property(section->second, key)) {
        const Properties sub = ParseSubProperties(*service);
        if (const auto url = Property(sub, "endpoint_url")) return std::string(*url);
      }
    }
  }
  return global;
}

}  // namespace platform::aws
