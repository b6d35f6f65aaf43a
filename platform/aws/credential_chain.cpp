/*
 * Turns the AWS settings into an ordered list of credential steps, then into a chain of providers.
 * PlanCredentials looks at the environment, the selected profile and the container endpoint in
 * that order and stops at the first one that is set; settings it refuses end the search with an
 * error. Planner follows source_profile from profile to profile, puts the base credentials first
 * and appends one role step per profile on the way back. BuildCredentials walks the list from
 * front to back and hands each role provider the cache of the step before, so the order of the
 * steps must be kept.
 */
#include "platform/aws/credential_chain.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/aws/container_credentials.h"
#include "platform/aws/imds.h"
#include "platform/aws/process_credentials.h"
#include "platform/aws/sts.h"
#include "platform/base/quote.h"
#include "platform/base/strconv.h"

namespace platform::aws {

namespace {

using Kind = CredentialStep::Kind;
using Plan = std::vector<CredentialStep>;

// Sets only kind and profile; the caller fills in the fields its kind needs.
CredentialStep Step(Kind kind, std::string profile = {}) {
  CredentialStep step;
  step.kind = kind;
  step.profile = std::move(profile);
  return step;
}

// A missing key and an empty value look the same to callers: both give an empty view. The view
// points into p, so p must outlive it.
std::string_view Property(const Properties& p, std::string_view key) {
  const auto it = p.find(key);
  return it == p.end() ? std::string_view() : std::string_view(it->second);
}

// Each call picks one value by itself, so the access key may come from the newer name and the
// secret from the older one. A variable set to nothing counts as unset.
std::string_view FirstSet(const Environment& env, std::string_view a, std::string_view b) {
  const std::string_view v = env.Get(a);
  return v.empty() ? env.Get(b) : v;
}

bool HasKeys(const Properties& p) {
  return !Property(p, "aws_access_key_id").empty() && !Property(p, "aws_secret_access_key").empty();
}

// One of these settings is enough, even sso_region alone, so that a partly filled SSO profile is
// refused by name and not passed over.
bool UsesSso(const Properties& p) {
  for (const char* key : {"sso_session", "sso_start_url", "sso_account_id", "sso_role_name", "sso_region"}) {
    if (!Property(p, key).empty()) return true;
  }
  return false;
}

// Why a profile with part of a key pair gives no credentials.
std::string MissingKeyPart(const Properties& p) {
  // Callers test HasKeys first: with both parts present this would still name the secret. An empty
  // result means that neither part is set.
  if (!Property(p, "aws_access_key_id").empty()) return "aws_secret_access_key";
  if (!Property(p, "aws_secret_access_key").empty()) return "aws_access_key_id";
  return {};
}

// What a profile of the chain gives.
struct Resolution {
  // Base credentials first, then the roles in the order they are assumed; empty when found is
  // false.
  Plan plan;
  bool found = false;  // false: the profile holds no credential settings
};

class Planner {
 public:
  // Keeps a reference, so config must outlive the planner.
  explicit Planner(const Config& config) : config_(config) {}

  // The steps for profile name; top is the selected profile, the others are
  // reached through source_profile. visited holds the profiles on the way.
  Result<Resolution> Resolve(const std::string& name, std::vector<std::string>& visited) {
    // An empty visited marks the outermost call. A selected profile that does not exist is no
    // error, but a missing source_profile is, and visited.back() is then the profile that named
    // it.
    const bool top = visited.empty();
    const Properties* found = config_.files.Profile(name);
    if (found == nullptr) {
      if (top) return Resolution{};
      return Fail(fmt::format(
          "profile {} names source_profile {}, which is in neither the config nor the credentials file",
          visited.back(), name));
    }
    const Properties& p = *found;
    // With a -> b -> a, visited is [a, b] when a comes up again, and the message reads "a -> b ->
    // a". Without this check the recursion would not end.
    if (std::find(visited.begin(), visited.end(), name) != visited.end()) {
      std::string path;
      for (const std::string& v : visited) path += v + " -> ";
      return Fail(fmt::format("the source_profile settings of profiles {}{} form a loop", path, name));
    }
    // A profile reached through source_profile that has keys ends the chain
    // there, whatever else it says.
    if (!top && HasKeys(p)) return Resolution{{Keys(name, p)}, true};

    const std::string_view role_arn = Property(p, "role_arn");
    const std::string_view source_profile = Property(p, "source_profile");
    const std::string_view credential_source = Property(p, "credential_source");
    const std::string_view token_file = Property(p, "web_identity_token_file");

    if (!source_profile.empty()) {
      if (!credential_source.empty()) {
        return Fail(fmt::format(
            "profile {} has both source_profile and credential_source: only one may be set", name));
      }
      if (role_arn.empty()) return Fail(fmt::format("profile {} has source_profile but no role_arn", name));
      // Built before the source is resolved, so a bad duration_seconds here is reported ahead of
      // errors further down the chain.
      Result<CredentialStep> assume = AssumeRole(name, p);
      if (!assume) return Fail(assume.error());
      Plan plan;
      // A profile that names itself is not a loop. It is handled here without recursion, since
      // Resolve would find the name in visited and refuse it.
      if (source_profile == name) {
        // The profile's own keys assume its role.
        if (!HasKeys(p)) return Fail(NoCredentials(name, p));
        plan.push_back(Keys(name, p));
      } else {
        // The name is on the list only while its source is being resolved; the pop leaves visited
        // as the caller passed it.
        visited.push_back(name);
        Result<Resolution> source = Resolve(std::string(source_profile), visited);
        visited.pop_back();
        if (!source) return source;
        if (!source->found) {
          // The lookup cannot give null here: Resolve has already failed for a source that does
          // not exist, so found being false means the profile is there but has no credentials.
          return Fail(NoCredentials(std::string(source_profile), *config_.files.Profile(source_profile)));
        }
        plan = std::move(source->plan);
      }
      // The role goes after the steps of its source. If a names b, b names c and c has keys, the
      // plan is keys of c, role of b, role of a.
      plan.push_back(std::move(*assume));
      return Resolution{std::move(plan), true};
    }
    // Only the selected profile gets this far with keys. They win over credential_source, a token
    // file and a lone role_arn, none of which is then used.
    if (HasKeys(p)) return Resolution{{Keys(name, p)}, true};
    // Half a key pair is a mistake in the file, not a reason to go on to the
    // next source.
    if (!MissingKeyPart(p).empty()) return Fail(NoCredentials(name, p));
    if (!credential_source.empty()) {
      if (role_arn.empty())
        return Fail(fmt::format("profile {} has credential_source but no role_arn", name));
      Result<CredentialStep> base = NamedSource(name, credential_source);
      if (!base) return Fail(base.error());
      Result<CredentialStep> assume = AssumeRole(name, p);
      if (!assume) return Fail(assume.error());
      return Resolution{{std::move(*base), std::move(*assume)}, true};
    }
    // One step is enough: the token file takes the place of base credentials, so no step has to
    // come before it.
    if (!token_file.empty()) {
      if (role_arn.empty())
        return Fail(fmt::format("profile {} has web_identity_token_file but no role_arn", name));
      CredentialStep step = Step(Kind::kWebIdentity, name);
      step.role_arn = role_arn;
      step.session_name = Property(p, "role_session_name");
      step.token_file = token_file;
      return Resolution{{std::move(step)}, true};
    }
    // Comes after the keys, credential_source and the token file, so a profile that also has one
    // of those is not refused for its SSO settings; one with credential_process is.
    if (UsesSso(p)) {
      return Fail(
          fmt::format("profile {} gets its credentials from AWS IAM Identity Center (SSO), which is not "
                      "supported: give the "
                      "daemon keys, a role or a credential_process instead",
                      name));
    }
    if (!Property(p, "login_session").empty()) {
      return Fail(
          fmt::format("profile {} gets its credentials from a console login session (login_session), which "
                      "is not supported: "
                      "give the daemon keys, a role or a credential_process instead",
                      name));
    }
    if (const std::string_view command = Property(p, "credential_process"); !command.empty()) {
      CredentialStep step = Step(Kind::kProcess, name);
      step.command = command;
      return Resolution{{std::move(step)}, true};
    }
    if (!role_arn.empty()) {
      return Fail(fmt::format(
          "profile {} has role_arn but none of source_profile, credential_source and web_identity_token_file",
          name));
    }
    // For the selected profile this sends PlanCredentials on to the container endpoint; for a
    // source_profile the calling Resolve turns it into an error.
    return Resolution{};
  }

  // Used when a profile asks for the container by name, so an unset endpoint is an error here,
  // while PlanCredentials goes on to instance metadata. The profile field stays empty for the
  // caller to set.
  Result<CredentialStep> Container() const {
    Result<std::optional<std::string>> url = ContainerCredentialsURL(config_.env);
    if (!url) return Fail(url.error());
    if (!*url) return Fail("no container credentials endpoint is set");
    CredentialStep step = Step(Kind::kContainer);
    step.url = std::move(**url);
    return step;
  }

 private:
  // Does not check the pair; callers have tested HasKeys.
  static CredentialStep Keys(const std::string& name, const Properties& p) {
    CredentialStep step = Step(Kind::kProfileKeys, name);
    step.keys.access_key_id = Property(p, "aws_access_key_id");
    step.keys.secret_access_key = Property(p, "aws_secret_access_key");
    step.keys.session_token = Property(p, "aws_session_token");
    step.keys.account_id = Property(p, "aws_account_id");
    step.keys.source = "profile " + name;
    return step;
  }

  static std::string NoCredentials(const std::string& name, const Properties& p) {
    if (std::string missing = MissingKeyPart(p); !missing.empty()) {
      return fmt::format("profile {} has only half of a key pair: {} is missing", name, missing);
    }
    return fmt::format("profile {} is used as a source_profile but holds no credentials", name);
  }

  // Callers have already made sure that role_arn is not empty. The session name and external ID
  // may be empty.
  static Result<CredentialStep> AssumeRole(const std::string& name, const Properties& p) {
    CredentialStep step = Step(Kind::kAssumeRole, name);
    step.role_arn = Property(p, "role_arn");
    step.session_name = Property(p, "role_session_name");
    step.external_id = Property(p, "external_id");
    // 0 and 43201 are refused, 600 and 900 are accepted but leave the field unset, and 3600 is
    // stored. The upper bound also makes the cast to int lossless.
    if (const std::string_view duration = Property(p, "duration_seconds"); !duration.empty()) {
      const strconv::ParsedInt seconds = strconv::ParseInt(duration, 10);
      if (seconds.status != strconv::NumStatus::kOk || seconds.value <= 0 || seconds.value > 43200) {
        return Fail(fmt::format("profile {}: duration_seconds {} is not a number of seconds from 1 to 43200",
                                name, Quote(duration)));
      }
      // Sessions are never shorter than the 15 minutes asked for by default.
      if (seconds.value > 900) step.duration_seconds = static_cast<int>(seconds.value);
    }
    return step;
  }

  // The names must match exactly, including case.
  Result<CredentialStep> NamedSource(const std::string& name, std::string_view source) const {
    if (source == "Ec2InstanceMetadata") return Step(Kind::kInstanceMetadata, name);
    if (source == "Environment") {
      CredentialStep step = Step(Kind::kEnvironment, name);
      // A missing part is not an error at this point: the step takes the keys as they are, and
      // BuildCredentials checks that both are there.
      step.keys = EnvironmentKeys(config_.env);
      return step;
    }
    if (source == "EcsContainer") {
      Result<CredentialStep> step = Container();
      if (!step)
        return Fail(
            Error::Wrap(step.error(), fmt::format("profile {}: credential_source EcsContainer: ", name)));
      step->profile = name;
      return step;
    }
    return Fail(fmt::format(
        "profile {}: credential_source {} is none of Ec2InstanceMetadata, Environment and EcsContainer", name,
        Quote(source)));
  }

 public:
  // Static, so that PlanCredentials can call it before it makes a planner. Parts that are not set
  // stay empty, and the caller has to check the pair.
  static Credentials EnvironmentKeys(const Environment& env) {
    Credentials keys;
    keys.access_key_id = FirstSet(env, "AWS_ACCESS_KEY_ID", "AWS_ACCESS_KEY");
    keys.secret_access_key = FirstSet(env, "AWS_SECRET_ACCESS_KEY", "AWS_SECRET_KEY");
    keys.session_token = env.Get("AWS_SESSION_TOKEN");
    keys.account_id = env.Get("AWS_ACCOUNT_ID");
    keys.source = "environment";
    return keys;
  }

 private:
  const Config& config_;
};

}  // namespace

Result<std::vector<CredentialStep>> PlanCredentials(const Config& config) {
  const Environment& env = config.env;
  Credentials env_keys = Planner::EnvironmentKeys(env);
  // Half a pair in the environment is passed over without an error, unlike half a pair in the
  // selected profile.
  if (!env_keys.access_key_id.empty() && !env_keys.secret_access_key.empty()) {
    CredentialStep step = Step(Kind::kEnvironment);
    step.keys = std::move(env_keys);
    return Plan{std::move(step)};
  }
  // The token file decides: AWS_ROLE_ARN without it has no effect, while the file without a role
  // is an error and not a reason to try the profile.
  if (const std::string_view token_file = env.Get("AWS_WEB_IDENTITY_TOKEN_FILE"); !token_file.empty()) {
    const std::string_view role_arn = env.Get("AWS_ROLE_ARN");
    if (role_arn.empty())
      return Fail("AWS_WEB_IDENTITY_TOKEN_FILE is set but AWS_ROLE_ARN is not: role ARN is not set");
    CredentialStep step = Step(Kind::kWebIdentity);
    step.role_arn = role_arn;
    step.session_name = env.Get("AWS_ROLE_SESSION_NAME");
    step.token_file = token_file;
    return Plan{std::move(step)};
  }
  Planner planner(config);
  std::vector<std::string> visited;
  Result<Resolution> profile = planner.Resolve(config.profile_name, visited);
  if (!profile) return Fail(profile.error());
  if (profile->found) return std::move(profile->plan);

  // An endpoint that is set but refused ends the search; only an unset one leads on to instance
  // metadata.
  Result<std::optional<std::string>> url = ContainerCredentialsURL(env);
  if (!url) return Fail(url.error());
  if (*url) {
    CredentialStep step = Step(Kind::kContainer);
    step.url = std::move(**url);
    return Plan{std::move(step)};
  }
  return Plan{Step(Kind::kInstanceMetadata)};
}

// Returns the cache of the last step, which holds on to the earlier ones through the role
// providers. An empty plan gives null.
std::shared_ptr<CredentialsCache> BuildCredentials(const Config& config,
                                                   const std::vector<CredentialStep>& plan,
                                                   const Runtime& runtime) {
  std::shared_ptr<CredentialsCache> cache;
  for (const CredentialStep& step : plan) {
    std::unique_ptr<CredentialsProvider> provider;
    // A new Kind needs a case here, or provider stays null when it is put into the cache.
    switch (step.kind) {
      case Kind::kEnvironment:
      case Kind::kProfileKeys:
        if (step.keys.access_key_id.empty() || step.keys.secret_access_key.empty()) {
          provider = std::make_unique<FailingProvider>(Error(
              "the environment holds no keys: AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY must both be set"));
        } else {
          provider = std::make_unique<StaticProvider>(step.keys);
        }
        break;
      case Kind::kWebIdentity:
        provider = std::make_unique<WebIdentityProvider>(
            StsSettings::From(config), runtime,
            WebIdentityProvider::Options{step.role_arn, step.session_name, step.token_file});
        break;
      case Kind::kProcess: provider = std::make_unique<ProcessProvider>(step.profile, step.command); break;
      case Kind::kContainer:
        provider = std::make_unique<ContainerProvider>(step.url, config.env, runtime, config.max_attempts);
        break;
      case Kind::kInstanceMetadata: provider = std::make_unique<ImdsRoleProvider>(config, runtime); break;
      case Kind::kAssumeRole:
        // cache still belongs to the step before, whose credentials sign this request. It is null
        // for a first step, so a plan must not start with a role; Planner puts a base step in
        // front of each role.
        provider = std::make_unique<AssumeRoleProvider>(
            StsSettings::From(config), runtime, cache,
            AssumeRoleProvider::Options{step.role_arn, step.session_name, step.external_id,
                                        step.duration_seconds});
        break;
    }
    // Replaces cache only after the provider has taken the old one. Each step gets a cache of its
    // own, so the base credentials and every role in between are kept separately.
    cache = std::make_shared<CredentialsCache>(std::move(provider), runtime.now);
  }
  return cache;
}

}  // namespace platform::aws
