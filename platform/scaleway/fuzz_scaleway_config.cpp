// libFuzzer target: the Scaleway configuration file, which comes from
// outside. Checks that nothing crashes, hangs or leaks however the text is
// nested or aliased, that reading is repeatable, that every failure names
// the file, and that choosing a profile works on whatever was read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/scaleway/config.h"

namespace {

using namespace platform::scaleway;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool SameProfile(const Profile& a, const Profile& b) {
  return a.access_key == b.access_key && a.secret_key == b.secret_key && a.api_url == b.api_url &&
         a.insecure == b.insecure && a.default_organization_id == b.default_organization_id &&
         a.default_project_id == b.default_project_id && a.default_region == b.default_region &&
         a.default_zone == b.default_zone && a.user_agent == b.user_agent;
}

bool SameConfig(const Config& a, const Config& b) {
  if (!SameProfile(a.top, b.top) || a.active_profile != b.active_profile ||
      a.profiles.size() != b.profiles.size()) {
    return false;
  }
  for (auto i = a.profiles.begin(), j = b.profiles.begin(); i != a.profiles.end(); ++i, ++j) {
    if (i->first != j->first || !SameProfile(i->second, j->second)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const platform::Result<Config> once = ParseConfig(text, "f.yaml");
  const platform::Result<Config> again = ParseConfig(text, "f.yaml");
  Check(once.has_value() == again.has_value());
  if (!once) {
    Check(once.error().Message().starts_with("content of config file f.yaml is invalid: "));
    Check(once.error().Message() == again.error().Message());
    return 0;
  }
  Check(SameConfig(*once, *again));

  // The active profile, then each named one: merged over the top level,
  // a named profile keeps every field it sets.
  (void)ActiveProfile(*once, platform::Environment());
  for (const auto& [name, profile] : once->profiles) {
    if (name.empty()) continue;  // an empty SCW_PROFILE names nothing
    const platform::Environment env(platform::Environment::Variables{{"SCW_PROFILE", name}});
    const platform::Result<Profile> chosen = ActiveProfile(*once, env);
    Check(chosen.has_value());
    if (name != kDefaultProfileName) Check(SameProfile(*chosen, MergeProfiles(once->top, profile)));
  }
  return 0;
}
