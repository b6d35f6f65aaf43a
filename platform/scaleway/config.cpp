#include "platform/scaleway/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <utility>
#include <variant>

#include "platform/base/strconv.h"

namespace platform::scaleway {

namespace {

// A configuration file holds a few hundred bytes; anything far larger is not
// one, and is refused before it is parsed.
constexpr size_t kMaxFileSize = 1 << 20;
constexpr std::string_view kMaxFileSizeText = "1 MiB";

// The configuration needs three levels (top, profiles, one profile). The
// parser recurses once per level, so a hostile file could exhaust the stack;
// anything nested deeper than this is refused while it is parsed. (yaml-cpp
// has a guard of its own, at 500 levels, that reports only "bad file".)
constexpr int kMaxDepth = 64;

// Merge keys ("<<") may pull in the same mapping through aliases again and
// again; this bounds the keys read in all, merged ones included.
constexpr int kMaxKeys = 100000;

// ---- Reading the file.

// An error of reading path: the message users see, and the system error
// number so that a missing file can be told apart.
Error ReadError(const std::string& path, int errnum) {
  return Error("cannot read config file " + path + ": " + SystemReason(errnum), errnum);
}

// The content of the file at path, at most kMaxFileSize bytes of it. Only a
// regular file is read: a FIFO or a device might never end.
Result<std::string> ReadConfigFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO without a writer returns at once.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Fail(ReadError(path, errno));
  std::string content;
  Error error;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = ReadError(path, errno);
  } else if (S_ISDIR(st.st_mode)) {
    error = ReadError(path, EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    error = Error("cannot read config file " + path + ": not a regular file");
  } else {
    std::array<char, 8192> buffer{};
    for (;;) {
      const ssize_t n = read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = ReadError(path, errno);
        break;
      }
      if (n == 0) break;
      content.append(buffer.data(), static_cast<size_t>(n));
      if (content.size() > kMaxFileSize) {
        error = Error("cannot read config file " + path + ": larger than " + std::string(kMaxFileSizeText) +
                      ", which no configuration file is");
        break;
      }
    }
  }
  close(fd);
  if (error.Failed()) return Fail(error);
  return content;
}

// ---- Parsing.

// What the parser reports: a message and the line it is about (0 when none).
struct ParseFailure {
  std::string message;
  int line = 0;
};

// Thrown from inside the parser to stop it at the first level too deep.
struct TooDeep {
  YAML::Mark mark;
};

// Sees the events of the first document and stops the parser as soon as a
// collection opens deeper than kMaxDepth, before its recursion goes further.
class DepthCheck : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {
    Open(mark);
  }
  void OnSequenceEnd() override { --depth_; }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {
    Open(mark);
  }
  void OnMapEnd() override { --depth_; }

 private:
  void Open(const YAML::Mark& mark) {
    if (++depth_ > kMaxDepth) throw TooDeep{mark};
  }
  int depth_ = 0;
};

// The first document of text as a tree, after checking its depth.
std::variant<YAML::Node, ParseFailure> ParseYaml(const std::string& text) {
  try {
    {
      std::istringstream in(text);
      YAML::Parser parser(in);
      DepthCheck check;
      parser.HandleNextDocument(check);
    }
    return YAML::Load(text);
  } catch (const TooDeep& e) {
    return ParseFailure{"nested deeper than " + std::to_string(kMaxDepth) + " levels", e.mark.line + 1};
  } catch (const YAML::Exception& e) {
    return ParseFailure{e.msg, e.mark.is_null() ? 0 : e.mark.line + 1};
  } catch (const std::exception& e) {
    return ParseFailure{e.what(), 0};
  }
}

// The words that Go's YAML library (gopkg.in/yaml.v2, the one the Scaleway
// tools read the file with) takes for a boolean when they are written plain.
std::optional<bool> YamlBool(std::string_view text) {
  static constexpr std::array<std::string_view, 11> kTrue = {"y",    "Y",    "yes", "Yes", "YES", "true",
                                                             "True", "TRUE", "on",  "On",  "ON"};
  static constexpr std::array<std::string_view, 11> kFalse = {"n",     "N",     "no",  "No",  "NO", "false",
                                                              "False", "FALSE", "off", "Off", "OFF"};
  for (std::string_view word : kTrue) {
    if (text == word) return true;
  }
  for (std::string_view word : kFalse) {
    if (text == word) return false;
  }
  return std::nullopt;
}

// Reads the tree into a Config with the rules of the Scaleway tools: keys
// they do not know are skipped; a known key with a value of the wrong kind
// fails the whole file; a key given twice keeps its last value; a null
// value (nothing, "~" or "null") leaves the setting absent.
class Decoder {
 public:
  std::optional<ParseFailure> Read(const YAML::Node& root, Config& config) {
    if (root.IsNull()) return std::nullopt;
    if (!root.IsMap()) return Failure(root, "the configuration must be a mapping of keys to values");
    return EachKey(root, 0,
                   [&](const std::string& key, const YAML::Node& value) -> std::optional<ParseFailure> {
                     if (key == "active_profile") return String(key, value, config.active_profile);
                     if (key == "profiles") return Profiles(value, config.profiles);
                     return ProfileKey(key, value, config.top);
                   });
  }

 private:
  using KeyFunction = std::function<std::optional<ParseFailure>(const std::string&, const YAML::Node&)>;

  static ParseFailure Failure(const YAML::Node& node, std::string message) {
    const YAML::Mark mark = node.Mark();
    return ParseFailure{std::move(message), mark.is_null() ? 0 : mark.line + 1};
  }

  // Calls f for each key of map in order. A merge key ("<<") stands for the
  // keys of the mapping it names, or of each mapping of a sequence, the
  // earlier ones winning, as Go's YAML library reads it.
  std::optional<ParseFailure> EachKey(const YAML::Node& map, int merges, const KeyFunction& f) {
    for (const auto& pair : map) {
      const YAML::Node key = pair.first;
      const YAML::Node value = pair.second;
      if (++keys_ > kMaxKeys) return Failure(key, "more than " + std::to_string(kMaxKeys) + " keys");
      if (key.IsNull()) continue;  // a key "" names nothing the configuration has
      if (!key.IsScalar()) return Failure(key, "a key must be a string");
      if (key.Tag() == "?" && key.Scalar() == "<<") {
        if (auto failure = Merge(value, merges + 1, f)) return failure;
        continue;
      }
      if (auto failure = f(key.Scalar(), value)) return failure;
    }
    return std::nullopt;
  }

  std::optional<ParseFailure> Merge(const YAML::Node& value, int merges, const KeyFunction& f) {
    if (merges > kMaxDepth)
      return Failure(value, "merge keys nested deeper than " + std::to_string(kMaxDepth));
    if (value.IsMap()) return EachKey(value, merges, f);
    if (!value.IsSequence()) return Failure(value, "a merge key needs a mapping or a sequence of mappings");
    for (size_t i = value.size(); i-- > 0;) {
      const YAML::Node item = value[i];
      if (!item.IsMap()) return Failure(item, "a merge key needs a mapping or a sequence of mappings");
      if (auto failure = EachKey(item, merges, f)) return failure;
    }
    return std::nullopt;
  }

  // Any scalar is taken as its text, as Go's YAML library does for a string
  // setting: `default_project_id: 123` is "123".
  static std::optional<ParseFailure> String(const std::string& key, const YAML::Node& value,
                                            std::optional<std::string>& out) {
    if (value.IsNull()) {
      out.reset();
    } else if (value.IsScalar()) {
      out = value.Scalar();
    } else {
      return Failure(value, key + " must be a string");
    }
    return std::nullopt;
  }

  // Only a plain word is a boolean: a quoted "true" is a string.
  static std::optional<ParseFailure> Bool(const std::string& key, const YAML::Node& value,
                                          std::optional<bool>& out) {
    if (value.IsNull()) {
      out.reset();
      return std::nullopt;
    }
    if (value.IsScalar() && (value.Tag() == "?" || value.Tag() == "tag:yaml.org,2002:bool")) {
      if (const std::optional<bool> b = YamlBool(value.Scalar())) {
        out = b;
        return std::nullopt;
      }
    }
    return Failure(value, key + " must be true or false");
  }

  // One setting of a profile, at the top level or in a named one.
  static std::optional<ParseFailure> ProfileKey(const std::string& key, const YAML::Node& value,
                                                Profile& profile) {
    if (key == "access_key") return String(key, value, profile.access_key);
    if (key == "secret_key") return String(key, value, profile.secret_key);
    if (key == "api_url") return String(key, value, profile.api_url);
    if (key == "insecure") return Bool(key, value, profile.insecure);
    if (key == "default_organization_id") return String(key, value, profile.default_organization_id);
    if (key == "default_project_id") return String(key, value, profile.default_project_id);
    if (key == "default_region") return String(key, value, profile.default_region);
    if (key == "default_zone") return String(key, value, profile.default_zone);
    if (key == "user_agent") return String(key, value, profile.user_agent);
    // Settings of other Scaleway tools: not used here, but a value of the
    // wrong kind makes the file invalid for those tools, and so for us.
    std::optional<std::string> unused_string;
    std::optional<bool> unused_bool;
    if (key == "s3_endpoint") return String(key, value, unused_string);
    if (key == "s3_use_path_style" || key == "send_telemetry") return Bool(key, value, unused_bool);
    return std::nullopt;
  }

  // The named profiles. A name given again replaces the earlier profile;
  // a name without a value is an empty profile; a null "profiles" drops the
  // profiles read so far.
  std::optional<ParseFailure> Profiles(const YAML::Node& value,
                                       std::map<std::string, Profile, std::less<>>& out) {
    if (value.IsNull()) {
      out.clear();
      return std::nullopt;
    }
    if (!value.IsMap()) return Failure(value, "profiles must be a mapping of names to profiles");
    return EachKey(
        value, 0, [&](const std::string& name, const YAML::Node& body) -> std::optional<ParseFailure> {
          Profile profile;
          if (!body.IsNull()) {
            if (!body.IsMap())
              return Failure(body, "profile " + name + " must be a mapping of keys to values");
            if (auto failure = EachKey(body, 0, [&](const std::string& key, const YAML::Node& setting) {
                  return ProfileKey(key, setting, profile);
                })) {
              return failure;
            }
          }
          out.insert_or_assign(name, std::move(profile));
          return std::nullopt;
        });
  }

  int keys_ = 0;
};

// ---- Paths.

// dir + "/" + name, without doubling a slash that dir ends with.
std::string JoinPath(std::string_view dir, std::string_view name) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  std::string path(dir);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// The value of a variable, or nothing when it is unset or empty.
std::optional<std::string_view> NonEmpty(const Environment& env, std::string_view name) {
  const std::optional<std::string_view> value = env.Lookup(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// ---- The environment.

// The value of the first variable of names that is set, even empty.
std::optional<std::string_view> FirstSet(const Environment& env,
                                         std::initializer_list<std::string_view> names,
                                         std::string_view* found = nullptr) {
  for (std::string_view name : names) {
    if (const std::optional<std::string_view> value = env.Lookup(name)) {
      if (found != nullptr) *found = name;
      return value;
    }
  }
  return std::nullopt;
}

std::optional<std::string> Owned(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  return std::string(*value);
}

// The region names of the first Scaleway tools.
std::string ModernRegion(std::string_view region) {
  if (region == "par1") return "fr-par";
  if (region == "ams1") return "nl-ams";
  return std::string(region);
}

}  // namespace

std::string ConfigPath(const Environment& env) {
  if (const auto path = NonEmpty(env, "SCW_CONFIG_PATH")) return std::string(*path);
  if (const auto xdg = NonEmpty(env, "XDG_CONFIG_HOME")) return JoinPath(*xdg, "scw/config.yaml");
  if (const auto home = NonEmpty(env, "HOME")) return JoinPath(*home, ".config/scw/config.yaml");
  return {};
}

Result<Config> ParseConfig(std::string_view text, std::string_view path) {
  const std::string invalid = "content of config file " + std::string(path) + " is invalid: ";
  if (text.size() > kMaxFileSize) {
    return Fail(invalid + "larger than " + std::string(kMaxFileSizeText) +
                ", which no configuration file is");
  }
  auto parsed = ParseYaml(std::string(text));
  std::optional<ParseFailure> failure;
  Config config;
  if (auto* f = std::get_if<ParseFailure>(&parsed)) {
    failure = std::move(*f);
  } else {
    failure = Decoder().Read(std::get<YAML::Node>(parsed), config);
  }
  if (failure) {
    std::string message = invalid + "yaml: ";
    if (failure->line > 0) message += "line " + std::to_string(failure->line) + ": ";
    return Fail(message + failure->message);
  }
  return config;
}

Result<Config> LoadConfig(const Environment& env) {
  const std::string path = ConfigPath(env);
  if (path.empty()) return Fail("cannot read config file: no home directory (HOME is not set)");
  Result<std::string> text = ReadConfigFile(path);
  // The older name config.yml is looked for only where the file is by
  // default, and only when config.yaml does not exist at all.
  constexpr std::string_view kYaml = ".yaml";
  if (!text && text.error().Code() == ENOENT && !NonEmpty(env, "SCW_CONFIG_PATH") && path.ends_with(kYaml)) {
    const std::string yml = path.substr(0, path.size() - kYaml.size()) + ".yml";
    Result<std::string> yml_text = ReadConfigFile(yml);
    if (yml_text) return ParseConfig(*yml_text, yml);
    if (yml_text.error().Code() != ENOENT) return Fail(yml_text.error());
  }
  if (!text) return Fail(text.error());
  return ParseConfig(*text, path);
}

Result<Profile> ActiveProfile(const Config& config, const Environment& env) {
  std::string_view name;
  if (const auto from_env = NonEmpty(env, "SCW_PROFILE")) {
    name = *from_env;
  } else if (config.active_profile) {
    if (config.active_profile->empty()) return Fail("active_profile cannot be empty");
    name = *config.active_profile;
  } else {
    return config.top;
  }
  if (name == kDefaultProfileName) return config.top;
  const auto it = config.profiles.find(name);
  if (it == config.profiles.end()) return Fail("given profile " + std::string(name) + " does not exist");
  return MergeProfiles(config.top, it->second);
}

Profile LoadEnvProfile(const Environment& env) {
  Profile p;
  p.access_key = Owned(FirstSet(env, {"SCW_ACCESS_KEY", "SCALEWAY_ACCESS_KEY"}));
  // The old Terraform variable SCALEWAY_ACCESS_KEY held the secret key.
  p.secret_key =
      Owned(FirstSet(env, {"SCW_SECRET_KEY", "SCW_TOKEN", "SCALEWAY_TOKEN", "SCALEWAY_ACCESS_KEY"}));
  p.api_url = Owned(env.Lookup("SCW_API_URL"));
  std::string_view insecure_name;
  if (const auto insecure = FirstSet(env, {"SCW_INSECURE", "SCW_TLSVERIFY"}, &insecure_name)) {
    // Text that is not a boolean counts as false, so an unreadable
    // SCW_TLSVERIFY turns verification off, as in the other Scaleway tools.
    const bool value = strconv::ParseBool(*insecure).value_or(false);
    p.insecure = insecure_name == "SCW_TLSVERIFY" ? !value : value;
  }
  p.default_organization_id =
      Owned(FirstSet(env, {"SCW_DEFAULT_ORGANIZATION_ID", "SCW_ORGANIZATION", "SCALEWAY_ORGANIZATION"}));
  p.default_project_id = Owned(env.Lookup("SCW_DEFAULT_PROJECT_ID"));
  if (const auto region = FirstSet(env, {"SCW_DEFAULT_REGION", "SCW_REGION", "SCALEWAY_REGION"})) {
    p.default_region = ModernRegion(*region);
  }
  p.default_zone = Owned(env.Lookup("SCW_DEFAULT_ZONE"));
  p.user_agent = Owned(env.Lookup("SCW_USER_AGENT"));
  return p;
}

Profile MergeProfiles(Profile base, const Profile& over) {
  const auto take = [](auto& into, const auto& from) {
    if (from) into = from;
  };
  take(base.access_key, over.access_key);
  take(base.secret_key, over.secret_key);
  take(base.api_url, over.api_url);
  take(base.insecure, over.insecure);
  take(base.default_organization_id, over.default_organization_id);
  take(base.default_project_id, over.default_project_id);
  take(base.default_region, over.default_region);
  take(base.default_zone, over.default_zone);
  take(base.user_agent, over.user_agent);
  return base;
}

}  // namespace platform::scaleway
