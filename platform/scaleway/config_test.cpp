/*
 * Checks where the configuration file is looked for, how it is read and parsed, which profile is
 * chosen from it and what the environment variables add. Results are turned into a line of text by
 * the Describe overloads, errors included, and compared with an expected string, so a table row
 * can hold either outcome. Cases that touch files build a Sandbox and reach it through the
 * variables its Env hands to LoadConfig; the others use the free Env or pass text to ParseConfig.
 * The case with the Go SDK's files needs TARNWATCH_TEST_FIXTURES to name the directory that holds
 * them.
 */
#include "platform/scaleway/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace platform::scaleway {
namespace {

using Vars = std::map<std::string, std::string>;

// Cases with no variables expect no path and an empty profile, so the result must hold nothing
// beyond what is passed in.
Environment Env(const Vars& vars) { return Environment(Environment::Variables(vars.begin(), vars.end())); }

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
// Execution therefore goes on with the variable unset, and the "." below keeps std::string from
// being built from a null pointer.
std::string Fixture(std::string_view name) {
  const char* root =
      std::getenv("TARNWATCH_TEST_FIXTURES");  // NOLINT(concurrency-mt-unsafe): tests only read it
  EXPECT_NE(root, nullptr);
  return std::string(root ? root : ".") + "/scaleway/scaleway-sdk-go/" + std::string(name);
}

// A profile as one line, absent fields left out and present ones quoted, so
// that a failing comparison shows which field differs.
std::string Describe(const Profile& p) {
  // Fields come out in the fixed order of the calls below, which expected strings must follow:
  // zone set before access_key still prints after it. Values are not escaped, so a line break in
  // one appears as it is.
  std::string out;
  const auto add = [&out](std::string_view name, const std::optional<std::string>& value) {
    // Tests presence, not content: a region given empty prints region="" while an absent one
    // prints nothing. Many cases turn on that difference.
    if (value) out += std::string(name) + "=\"" + *value + "\" ";
  };
  add("access_key", p.access_key);
  add("secret_key", p.secret_key);
  add("api_url", p.api_url);
  if (p.insecure) out += std::string("insecure=") + (*p.insecure ? "true " : "false ");
  add("organization", p.default_organization_id);
  add("project", p.default_project_id);
  add("region", p.default_region);
  add("zone", p.default_zone);
  add("user_agent", p.user_agent);
  // Drops the space that follows the last field. An empty profile has none, and pop_back on an
  // empty string is undefined, hence the check.
  if (!out.empty()) out.pop_back();
  return out;
}

// The "error: " prefix keeps a failure from being mistaken for a profile, whose text starts with a
// field name or is empty.
std::string Describe(const Result<Profile>& p) { return p ? Describe(*p) : "error: " + p.error().Message(); }

// Everything a Config holds, profiles by name.
std::string Describe(const Config& c) {
  // The top level is printed even when empty, as top{}, and the active name only when present. The
  // map iterates in name order, so profiles appear sorted however the file lists them.
  std::string out = "top{" + Describe(c.top) + "}";
  if (c.active_profile) out += " active=\"" + *c.active_profile + "\"";
  for (const auto& [name, profile] : c.profiles) out += " " + name + "{" + Describe(profile) + "}";
  return out;
}

std::string Describe(const Result<Config>& c) { return c ? Describe(*c) : "error: " + c.error().Message(); }

// No file is read here; "c.yaml" is just the name that expected error texts repeat.
std::string Parse(std::string_view text) { return Describe(ParseConfig(text, "c.yaml")); }

// A directory of its own for each case, with HOME at DIR/home; "{dir}" in
// variables and expected texts stands for DIR.
class Sandbox {
 public:
  std::string Path(std::string_view name) const { return dir_ / name; }
  // Replaces each "{dir}" with the directory's path, so "{dir}/given.yaml" becomes DIR/given.yaml;
  // 5 is the length of the placeholder. The search resumes where the path was inserted, so it ends
  // provided that the path does not contain the placeholder itself.
  std::string Expand(std::string text) const {
    for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at)) {
      text.replace(at, 5, dir_.path().string());
    }
    return text;
  }
  // Creates the parent directories first. That also lets a case turn config.yaml into a directory,
  // by writing a file named config.yaml/x.
  void Write(std::string_view name, std::string_view text) const {
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    testsupport::WriteFile(Path(name), text);
  }
  // HOME is set before the case's variables are copied in, so a case can replace it. Variable
  // values go through Expand, their names do not.
  Environment Env(const Vars& vars = {}) const {
    Environment::Variables all = {{"HOME", Path("home")}};
    for (const auto& [name, value] : vars) all[name] = Expand(value);
    return Environment(std::move(all));
  }

 private:
  testsupport::TempDir dir_;
};

// ---- Where the file is.

TEST(ConfigPathTest, ChoosesTheFirstNonEmptyPlace) {
  struct Case {
    Vars vars;
    std::string path;
  };
  // The second row shows that a trailing slash on HOME is not doubled. In the row with
  // USERPROFILE, HOME is empty and the path is still "", so USERPROFILE is no substitute for it.
  const std::vector<Case> cases = {
      {{{"HOME", "/home/u"}}, "/home/u/.config/scw/config.yaml"},
      {{{"HOME", "/home/u/"}}, "/home/u/.config/scw/config.yaml"},
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/xdg"}}, "/xdg/scw/config.yaml"},
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}}, "/home/u/.config/scw/config.yaml"},
      // Taken as it is, whatever it ends with.
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/xdg"}, {"SCW_CONFIG_PATH", "/etc/scw.conf"}},
       "/etc/scw.conf"},
      {{{"HOME", "/home/u"}, {"SCW_CONFIG_PATH", "rel/c.yml"}}, "rel/c.yml"},
      {{{"HOME", "/home/u"}, {"SCW_CONFIG_PATH", ""}}, "/home/u/.config/scw/config.yaml"},
      {{{"XDG_CONFIG_HOME", "/xdg"}}, "/xdg/scw/config.yaml"},
      {{{"HOME", ""}, {"USERPROFILE", "/win"}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    // The index is the distance from the vector's first element, so the loop variable has to stay
    // a reference; a copy would lie outside the array. The first row is case 0.
    EXPECT_EQ(ConfigPath(Env(c.vars)), c.path) << "case " << &c - cases.data();
  }
}

// ---- Loading the file.

TEST(LoadConfigTest, ConfigYmlIsTheFallbackOfTheDefaultPlaceOnly) {
  // One row is a set of files, the variables to load them with and the text expected. An empty
  // file list leaves the sandbox without any configuration.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name under the directory, content
    Vars vars;
    std::string want;  // Describe() of the result
  };
  // Both names are relative to the sandbox and lie under its home directory, where the default
  // place is when XDG_CONFIG_HOME and SCW_CONFIG_PATH are not set.
  const std::string yaml = "home/.config/scw/config.yaml";
  const std::string yml = "home/.config/scw/config.yml";
  // The fallback depends on config.yaml being absent, not on its failing to load: the row with
  // "insecure: maybe" reports that file although a good config.yml lies beside it.
  const std::vector<Case> cases = {
      {"yaml only", {{yaml, "access_key: A"}}, {}, "top{access_key=\"A\"}"},
      {"yaml wins over yml", {{yaml, "access_key: A"}, {yml, "access_key: B"}}, {}, "top{access_key=\"A\"}"},
      {"yml when yaml is missing", {{yml, "access_key: B"}}, {}, "top{access_key=\"B\"}"},
      {"an empty SCW_CONFIG_PATH is no path",
       {{yml, "access_key: B"}},
       {{"SCW_CONFIG_PATH", ""}},
       "top{access_key=\"B\"}"},
      {"yml under XDG_CONFIG_HOME",
       {{"xdg/scw/config.yml", "access_key: X"}},
       {{"XDG_CONFIG_HOME", "{dir}/xdg"}},
       "top{access_key=\"X\"}"},
      {"both missing: the error of config.yaml",
       {},
       {},
       "error: cannot read config file {dir}/home/.config/scw/config.yaml: no such file or directory"},
      {"an invalid yaml is not skipped for yml",
       {{yaml, "insecure: maybe"}, {yml, "access_key: B"}},
       {},
       "error: content of config file {dir}/home/.config/scw/config.yaml is invalid: yaml: line 1: insecure "
       "must "
       "be true or false"},
      {"an invalid yml is reported as such",
       {{yml, "profiles: [p]"}},
       {},
       "error: content of config file {dir}/home/.config/scw/config.yml is invalid: yaml: line 1: profiles "
       "must "
       "be a mapping of names to profiles"},
      {"no fallback for SCW_CONFIG_PATH",
       {{"given.yml", "access_key: B"}},
       {{"SCW_CONFIG_PATH", "{dir}/given.yaml"}},
       "error: cannot read config file {dir}/given.yaml: no such file or directory"},
      {"SCW_CONFIG_PATH beats the default place",
       {{"given.conf", "access_key: G"}, {yaml, "access_key: A"}},
       {{"SCW_CONFIG_PATH", "{dir}/given.conf"}},
       "top{access_key=\"G\"}"},
      {"an empty file is an empty configuration", {{yaml, ""}}, {}, "top{}"},
      {"comments only", {{yaml, "# nothing\n\n"}}, {}, "top{}"},
      {"a directory",
       {{"home/.config/scw/config.yaml/x", ""}},
       {},
       "error: cannot read config file {dir}/home/.config/scw/config.yaml: is a directory"},
  };
  // A new Sandbox for each row matters, since a config.yaml left by an earlier one would hide the
  // config.yml that a later one means to load.
  for (const Case& c : cases) {
    Sandbox box;
    for (const auto& [name, content] : c.files) box.Write(name, content);
    // The expected text is expanded too, because errors quote the full path of the file.
    EXPECT_EQ(Describe(LoadConfig(box.Env(c.vars))), box.Expand(c.want)) << c.name;
  }
}

TEST(LoadConfigTest, RefusesWhatIsNotAConfigurationFile) {
  Sandbox box;
  box.Write("dir/x", "");
  // Nothing ever writes to this fifo. An ordinary blocking open for reading would wait for a
  // writer, so the case would hang rather than fail if the loader did that.
  ASSERT_EQ(mkfifo(box.Path("fifo").c_str(), 0600), 0);
  // Just past the limit, and just at it (a valid document padded by a comment).
  const std::string limit_text = "access_key: A\n#" + std::string((1 << 20) - 16, 'x') + "\n";
  // The sum: "access_key: A\n#" is 15 bytes, the padding 1048576 - 16, the last line break 1,
  // which makes 1048576 in total. A change to the first line must change the 16 as well.
  ASSERT_EQ(limit_text.size(), size_t{1} << 20);
  // One more line break makes 1048577 bytes. The text remains valid YAML, so its size is the one
  // thing that can fail it.
  box.Write("big", limit_text + "\n");
  box.Write("limit", limit_text);

  // Path already gives the full name, so the variable needs no "{dir}" here; the expected errors
  // below still use it.
  const auto load = [&](std::string_view name) {
    return Describe(LoadConfig(box.Env({{"SCW_CONFIG_PATH", box.Path(name)}})));
  };
  EXPECT_EQ(load("fifo"), box.Expand("error: cannot read config file {dir}/fifo: not a regular file"));
  EXPECT_EQ(load("big"), box.Expand("error: cannot read config file {dir}/big: larger than 1 MiB, which no "
                                    "configuration file is"));
  // The limit is inclusive: exactly 1 MiB still loads, and the long comment adds nothing to the
  // result.
  EXPECT_EQ(load("limit"), "top{access_key=\"A\"}");
  // ParseConfig applies the same limit to text it is given directly. The wording differs: here the
  // content is invalid, while LoadConfig above says that the file cannot be read.
  EXPECT_EQ(
      Describe(ParseConfig(limit_text + "\n", "c.yaml")),
      "error: content of config file c.yaml is invalid: larger than 1 MiB, which no configuration file is");
  // This is the free Env, so no sandbox home comes in. With HOME empty ConfigPath returns "", and
  // the error gives that reason instead of a file name.
  EXPECT_EQ(Describe(LoadConfig(Env({{"HOME", ""}}))),
            "error: cannot read config file: no home directory (HOME is not set)");
}

// Runs a successful load, a failing one, one of a file without read permission and an environment
// profile with legacy names and a bad boolean, then requires both output streams to be empty.
TEST(LoadConfigTest, WritesNothing) {
  Sandbox box;
  // The Scaleway tools warn on standard output about a file readable by
  // others; standard output may be what this program renders.
  box.Write("home/.config/scw/config.yaml", "access_key: A\nsecret_key: S\n");
  // Sets the mode explicitly, as the one the file was created with depends on the umask; 0644 lets
  // others read it.
  ASSERT_EQ(chmod(box.Path("home/.config/scw/config.yaml").c_str(), 0644), 0);
  // The second quote after "bool" is stray, which makes this a syntax error and not merely a wrong
  // type.
  box.Write("bad.yaml", "insecure: \"bool\"\"");
  box.Write("tight.yaml", "access_key: A\n");
  // Mode 0200 leaves the owner write permission alone. Root can read such a file anyway, so the
  // outcome depends on who runs the test and the load below discards it.
  ASSERT_EQ(chmod(box.Path("tight.yaml").c_str(), 0200), 0);

  // Descriptors 1 and 2 are standard output and standard error. The captures start after the files
  // are prepared, so they cover the loads and not the set-up.
  testsupport::CaptureFd out(1);
  testsupport::CaptureFd err(2);
  EXPECT_TRUE(LoadConfig(box.Env()).has_value());
  EXPECT_FALSE(LoadConfig(box.Env({{"SCW_CONFIG_PATH", "{dir}/bad.yaml"}})).has_value());
  (void)LoadConfig(box.Env({{"SCW_CONFIG_PATH", "{dir}/tight.yaml"}}));
  (void)LoadEnvProfile(Env({{"SCW_TOKEN", "t"}, {"SCW_REGION", "par1"}, {"SCW_INSECURE", "maybe"}}));
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(err.Text(), "");
}

// The files of the Go SDK's tests, with the values its tests expect.
TEST(LoadConfigTest, FilesOfTheScalewayTools) {
  // One row is a file, the variables and the text of the profile that ActiveProfile picks, or of
  // its error.
  struct Case {
    const char* file;
    Vars vars;
    std::string want;  // Describe() of the active profile
  };
  // The top-level settings that two of the files share. Describe prints both keys before api_url,
  // so a row can put its own keys in front of this text and get the right order.
  const std::string mixed_top =
      "api_url=\"api.scaleway.com\" insecure=false organization=\"6170692e-7363-616c-6577-61792e636f6d\" "
      "project=\"6170692e-7363-616c-6577-61792e636f6e\" region=\"nl-ams\" zone=\"nl-ams-1\"";
  // The same file appears with different variables to show the choice.
  // config.full-with-profiles.yaml names flantier as active but does not hold it, so it fails by
  // itself and works once SCW_PROFILE names profile2 or default.
  const std::vector<Case> cases = {
      {"config.full-with-profiles.yaml", {}, "error: given profile flantier does not exist"},
      {"config.full-with-profiles.yaml",
       {{"SCW_PROFILE", "profile2"}},
       "access_key=\"SCW234567890ABCDEFGH\" secret_key=\"6f6e6574-6f72-756c-6c74-68656d616c6c\""},
      {"config.full-with-profiles.yaml",
       {{"SCW_PROFILE", "default"}},
       "access_key=\"SCW1234567890ABCDEFG\" secret_key=\"7363616c-6577-6573-6862-6f7579616161\""},
      {"config.mixed-active-profile.yaml",
       {},
       "access_key=\"SCW234567890ABCDEFGH\" secret_key=\"6f6e6574-6f72-756c-6c74-68656d616c6c\" " +
           mixed_top},
      {"config.complete-profile-not-active.yaml",
       {},
       "access_key=\"SCW1234567890ABCDEFG\" secret_key=\"7363616c-6577-6573-6862-6f7579616161\" " +
           mixed_top},
      {"config.complete-profile-not-active.yaml",
       {{"SCW_PROFILE", "flantier"}},
       "access_key=\"SCW234567890ABCDEFGH\" secret_key=\"6f6e6574-6f72-756c-6c74-68656d616c6c\" "
       "api_url=\"api-fr-par.scaleway.com\" insecure=true "
       "organization=\"6d6f7264-6f72-6772-6561-74616761696e\" "
       "project=\"6d6f7264-6f72-6772-6561-74616761696f\" region=\"fr-par\" zone=\"fr-par-2\""},
      {"config.active-profile-missing.yaml", {}, "error: given profile flantier does not exist"},
  };
  for (const Case& c : cases) {
    Environment::Variables vars(c.vars.begin(), c.vars.end());
    // Set after the row's variables are copied, so the fixture's path wins over a path given
    // there.
    vars["SCW_CONFIG_PATH"] = Fixture(c.file);
    const Environment env(vars);
    const Result<Config> config = LoadConfig(env);
    // Loading has to succeed even in rows that expect an error: a name without a profile is
    // reported by ActiveProfile, not by LoadConfig. ASSERT leaves the test here, before an empty
    // result could be dereferenced.
    ASSERT_TRUE(config.has_value()) << c.file << ": " << config.error().Message();
    EXPECT_EQ(Describe(ActiveProfile(*config, env)), c.want) << c.file;
  }

  const Result<Config> full =
      LoadConfig(Env({{"SCW_CONFIG_PATH", Fixture("config.full-with-profiles.yaml")}}));
  ASSERT_TRUE(full.has_value());
  // Two profiles load and the active name, checked next, is neither of them; loading keeps the
  // name without looking it up.
  EXPECT_EQ(full->profiles.size(), 2u);
  // Comparing the optional with a string is false when it is absent, so this checks presence and
  // value together.
  EXPECT_EQ(full->active_profile, "flantier");

  const std::string invalid = Fixture("config.invalid-yaml.yaml");
  const Result<Config> bad = LoadConfig(Env({{"SCW_CONFIG_PATH", invalid}}));
  ASSERT_FALSE(bad.has_value());
  // Just the start is compared, up to the line number; what follows is the parser's description of
  // the error.
  EXPECT_TRUE(
      bad.error().Message().starts_with("content of config file " + invalid + " is invalid: yaml: line 1: "))
      << bad.error().Message();
}

// ---- What the file says.

TEST(ParseConfigTest, ReadsEverySetting) {
  // Top level and p differ in each value, so a setting stored at the wrong level shows.
  // s3_endpoint, s3_use_path_style and send_telemetry are accepted but have no field in Profile
  // and so do not appear. Profile q prints its zone alone: parsing does not merge it with the top
  // level, ActiveProfile does that later.
  EXPECT_EQ(
      Parse(R"(
access_key: SCWAAAAAAAAAAAAAAAAA
secret_key: 11111111-1111-1111-1111-111111111111
api_url: https://api.example
insecure: true
default_organization_id: org
default_project_id: proj
default_region: fr-par
default_zone: fr-par-1
user_agent: agent/1
s3_endpoint: https://s3.fr-par.scw.cloud
s3_use_path_style: false
send_telemetry: true
active_profile: p
profiles:
  p:
    access_key: SCWBBBBBBBBBBBBBBBBB
    secret_key: 22222222-2222-2222-2222-222222222222
    api_url: https://other.example
    insecure: false
    default_organization_id: org2
    default_project_id: proj2
    default_region: nl-ams
    default_zone: nl-ams-1
    user_agent: agent/2
  q: {default_zone: pl-waw-1}
)"),
      "top{access_key=\"SCWAAAAAAAAAAAAAAAAA\" secret_key=\"11111111-1111-1111-1111-111111111111\" "
      "api_url=\"https://api.example\" insecure=true organization=\"org\" project=\"proj\" region=\"fr-par\" "
      "zone=\"fr-par-1\" user_agent=\"agent/1\"} active=\"p\" "
      "p{access_key=\"SCWBBBBBBBBBBBBBBBBB\" secret_key=\"22222222-2222-2222-2222-222222222222\" "
      "api_url=\"https://other.example\" insecure=false organization=\"org2\" project=\"proj2\" "
      "region=\"nl-ams\" zone=\"nl-ams-1\" user_agent=\"agent/2\"} q{zone=\"pl-waw-1\"}");
}

// Holds the decoder to the rules for nulls, tags, repeated keys and merges that a YAML library for
// C++ need not share with Go's.
TEST(ParseConfigTest, ValuesAsGoYamlReadsThem) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Repetition works at two levels. A second "profiles" key adds its names to the first, giving p
  // and q, but a second p replaces the first p whole, so its access_key is gone. In a merge list
  // the earlier mapping wins: [*a, *b] takes access_key A from a, and from b just the secret_key
  // that a lacks.
  const std::vector<Case> cases = {
      // A null value leaves the setting absent; a quoted empty one is present.
      {"access_key:\nsecret_key: ~\napi_url: null\ndefault_zone: \"\"\ndefault_region: ''",
       "top{region=\"\" zone=\"\"}"},
      {"active_profile:", "top{}"},
      {"active_profile: ~", "top{}"},
      {"active_profile: \"\"", "top{} active=\"\""},
      // Any scalar is a string's text, as written.
      {"default_project_id: 123\naccess_key: true\nsecret_key: 1.50\ndefault_zone: 2001-12-14\napi_url: 0x1F",
       "top{access_key=\"true\" secret_key=\"1.50\" api_url=\"0x1F\" project=\"123\" zone=\"2001-12-14\"}"},
      {"user_agent: |\n  two\n  lines\n", "top{user_agent=\"two\nlines\n\"}"},
      {"access_key: !!str 5", "top{access_key=\"5\"}"},
      // A profile without a value is an empty profile; profiles without any is none.
      {"profiles: {p: }", "top{} p{}"},
      {"profiles:\n  p:\n  q: ~\n", "top{} p{} q{}"},
      {"profiles:", "top{}"},
      {"profiles: {}", "top{}"},
      // Keys this program does not use are skipped, whatever their value.
      {"s3_region: [a, {b: c}]\nfoo: bar\nprofiles: {p: {zone: x, profiles: 3, active_profile: [1]}}",
       "top{} p{}"},
      // Only the first document counts.
      {"access_key: A\n---\naccess_key: B\n", "top{access_key=\"A\"}"},
      // A key given twice keeps its last value; a null one unsets it.
      {"access_key: A\naccess_key: B", "top{access_key=\"B\"}"},
      {"access_key: A\naccess_key:", "top{}"},
      {"profiles: {p: {access_key: A}, p: {secret_key: S}}", "top{} p{secret_key=\"S\"}"},
      {"profiles: {p: {}}\nprofiles: {q: {}}", "top{} p{} q{}"},
      {"profiles: {p: {}}\nprofiles:", "top{}"},
      // Anchors, aliases and merge keys; explicit keys after a merge win.
      {"base: &b {default_zone: fr-par-1, default_region: fr-par}\n"
       "profiles:\n  p: *b\n  q:\n    <<: *b\n    default_zone: fr-par-2\n",
       "top{} p{region=\"fr-par\" zone=\"fr-par-1\"} q{region=\"fr-par\" zone=\"fr-par-2\"}"},
      {"a: &a {access_key: A, api_url: U}\nb: &b {access_key: B, secret_key: S}\n<<: [*a, *b]",
       "top{access_key=\"A\" secret_key=\"S\" api_url=\"U\"}"},
      {"~: x\n\"\": y", "top{}"},
      {"", "top{}"},
      {"~", "top{}"},
      {"# only a comment", "top{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.want) << c.text;
}

// The file and the environment read booleans by different rules: "yes" is true here but counts as
// false in SCW_INSECURE, while "1" is true there and an error here.
TEST(ParseConfigTest, BooleansAreTheWordsOfGoYaml) {
  for (const char* word : {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"}) {
    EXPECT_EQ(Parse(std::string("insecure: ") + word), "top{insecure=true}") << word;
  }
  for (const char* word : {"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"}) {
    EXPECT_EQ(Parse(std::string("insecure: ") + word), "top{insecure=false}") << word;
  }
  // An explicit !!bool tag is accepted on a plain word, while !!str on the same word, in the list
  // below, makes it a string and so an error.
  EXPECT_EQ(Parse("insecure: !!bool true"), "top{insecure=true}");
  // No value is a null, which leaves the setting absent instead of making it false.
  EXPECT_EQ(Parse("insecure:"), "top{}");
  // Words Go's strconv takes but YAML does not, other spellings, quoted words.
  for (const char* text :
       {"1", "0", "t", "f", "tRUE", "yES", "\"true\"", "'false'", "!!str true", "|\n  true"}) {
    EXPECT_EQ(Parse(std::string("insecure: ") + text),
              "error: content of config file c.yaml is invalid: yaml: line 1: insecure must be true or false")
        << text;
  }
}

// One bad value yields an error in place of a Config, even when, as in the second row, an earlier
// line was good.
TEST(ParseConfigTest, AValueOfTheWrongKindFailsTheWholeFile) {
  struct Case {
    std::string text;
    std::string error;  // after "content of config file c.yaml is invalid: yaml: "
  };
  const std::vector<Case> cases = {
      {"insecure: \"true\"", "line 1: insecure must be true or false"},
      {"access_key: A\nsecret_key: {value: s3cr3t}", "line 2: secret_key must be a string"},
      {"default_zone: [fr-par-1]", "line 1: default_zone must be a string"},
      {"active_profile: {name: p}", "line 1: active_profile must be a string"},
      {"send_telemetry: sometimes", "line 1: send_telemetry must be true or false"},
      {"s3_use_path_style: 1", "line 1: s3_use_path_style must be true or false"},
      {"s3_endpoint: {}", "line 1: s3_endpoint must be a string"},
      {"profiles: [p]", "line 1: profiles must be a mapping of names to profiles"},
      {"profiles: p", "line 1: profiles must be a mapping of names to profiles"},
      {"profiles:\n  p: 3", "line 2: profile p must be a mapping of keys to values"},
      {"profiles:\n  p:\n    - access_key: A", "line 3: profile p must be a mapping of keys to values"},
      {"profiles:\n  p:\n    insecure: \"no\"", "line 3: insecure must be true or false"},
      {"profiles:\n  p:\n    secret_key: [a]", "line 3: secret_key must be a string"},
      {"profiles:\n  [a]: {}", "line 2: a key must be a string"},
      {"? [a]\n: b", "line 1: a key must be a string"},
      {"access_key", "line 1: the configuration must be a mapping of keys to values"},
      {"- access_key: A", "line 1: the configuration must be a mapping of keys to values"},
      {"<<: x", "line 1: a merge key needs a mapping or a sequence of mappings"},
      {"<<: [{}, x]", "line 1: a merge key needs a mapping or a sequence of mappings"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.text), "error: content of config file c.yaml is invalid: yaml: " + c.error) << c.text;
  }
}

TEST(ParseConfigTest, SyntaxErrorsNameTheFileAndLine) {
  const Result<Config> config = ParseConfig("access_key: A\nsecret_key: \"s3cr3t\"\"\n", "/etc/scw.yaml");
  ASSERT_FALSE(config.has_value());
  EXPECT_TRUE(
      config.error().Message().starts_with("content of config file /etc/scw.yaml is invalid: yaml: line 2: "))
      << config.error().Message();
  // A parser's message could quote the text around an error. Error texts are meant to be shown, so
  // the secret must not be in them.
  EXPECT_EQ(config.error().Message().find("s3cr3t"), std::string::npos) << config.error().Message();
}

// Nothing nested deeper than the configuration needs reaches the parser's
// recursion, and aliases cannot make the decoder loop or blow up.
TEST(ParseConfigTest, RefusesDeepOrSelfReferentialDocuments) {
  // Shared by the inputs written on a single line; the block-style input further down fails on a
  // later line and has its own text.
  const std::string too_deep =
      "error: content of config file c.yaml is invalid: yaml: line 1: nested deeper than 64 "
      "levels";
  // The top-level mapping is level 1, so 63 brackets reach level 64 and pass, while 64 brackets
  // reach level 65 and are refused. The key x is unknown, hence the empty result.
  EXPECT_EQ(Parse("x: " + std::string(63, '[') + std::string(63, ']')), "top{}");
  EXPECT_EQ(Parse("x: " + std::string(64, '[') + std::string(64, ']')), too_deep);
  // The brackets are not closed, yet the error is about depth, so the limit has to act before the
  // parser gets to the end of the text.
  EXPECT_EQ(Parse(std::string(100000, '[')), too_deep);
  std::string maps;
  // The same with mappings, since flow sequences and flow mappings nest by different brackets.
  for (int i = 0; i < 100000; ++i) maps += "{a: ";
  EXPECT_EQ(Parse(maps), too_deep);

  std::string block;
  for (int i = 0; i < 1000; ++i) block += std::string(static_cast<size_t>(i), ' ') + "a:\n";
  EXPECT_EQ(Parse(block),
            "error: content of config file c.yaml is invalid: yaml: line 65: nested deeper than 64 "
            "levels");

  // The anchor a marks the very mapping that merges it, so following the alias would go on without
  // end. The text itself is just three levels deep, and so a separate limit on nested merges has
  // to stop it.
  EXPECT_EQ(
      Parse("profiles: {p: &a {<<: *a}}"),
      "error: content of config file c.yaml is invalid: yaml: line 1: merge keys nested deeper than 64");
  // Each level merges the one before twice: 2^40 keys if nothing stopped it.
  std::string bomb = "l0: &l0 {access_key: A}\n";
  // Line l1 reads "l1: &l1 {<<: [*l0, *l0]}". The single key of l0 counts twice in l1, four times
  // in l2 and 2^17 = 131072 times in l17, past the limit of 100000. With 40 levels the chain stays
  // under the limit of 64 nested merges, so the count of keys is what stops it.
  for (int i = 1; i <= 40; ++i) {
    bomb += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " {<<: [*l" + std::to_string(i - 1) +
            ", *l" + std::to_string(i - 1) + "]}\n";
  }
  // The names l0 to l40 are unknown keys. This merge brings the chain's access_key to the top
  // level, where it is a setting.
  bomb += "<<: *l40\n";
  EXPECT_EQ(Parse(bomb),
            "error: content of config file c.yaml is invalid: yaml: line 1: more than 100000 keys");
}

// ---- Which profile.

TEST(ActiveProfileTest, NameFromTheEnvironmentThenTheFile) {
  // Built by hand, so that the choice of a profile is tested apart from files and parsing.
  Config config;
  config.top.access_key = "TOP";
  config.top.default_zone = "fr-par-1";
  config.top.default_region = "fr-par";
  config.profiles["p"].access_key = "P";
  config.profiles["p"].default_zone = "";  // present and empty: wins
  config.profiles["q"].secret_key = "Q";
  // A profile that is really named "default" cannot be chosen, as the name means the top level;
  // the rows with "default" would print "never" if it were looked up.
  config.profiles["default"].access_key = "never";

  struct Case {
    std::optional<std::string> active_profile;
    Vars vars;
    std::string want;
  };
  // The variable replaces the file's choice and does not add to it: with p active and
  // SCW_PROFILE=q the access_key is TOP, not P. An empty active_profile fails only when it is
  // needed, so the last row, which names q by variable, succeeds.
  const std::vector<Case> cases = {
      {std::nullopt, {}, "access_key=\"TOP\" region=\"fr-par\" zone=\"fr-par-1\""},
      {"p", {}, "access_key=\"P\" region=\"fr-par\" zone=\"\""},
      {"p",
       {{"SCW_PROFILE", "q"}},
       "access_key=\"TOP\" secret_key=\"Q\" region=\"fr-par\" zone=\"fr-par-1\""},
      {"p", {{"SCW_PROFILE", ""}}, "access_key=\"P\" region=\"fr-par\" zone=\"\""},
      {std::nullopt, {{"SCW_PROFILE", "p"}}, "access_key=\"P\" region=\"fr-par\" zone=\"\""},
      {"default", {}, "access_key=\"TOP\" region=\"fr-par\" zone=\"fr-par-1\""},
      {"p", {{"SCW_PROFILE", "default"}}, "access_key=\"TOP\" region=\"fr-par\" zone=\"fr-par-1\""},
      {"x", {}, "error: given profile x does not exist"},
      {"p", {{"SCW_PROFILE", "x"}}, "error: given profile x does not exist"},
      {"", {}, "error: active_profile cannot be empty"},
      {"", {{"SCW_PROFILE", "q"}}, "access_key=\"TOP\" secret_key=\"Q\" region=\"fr-par\" zone=\"fr-par-1\""},
  };
  for (const Case& c : cases) {
    // The one part of config that changes between rows; ActiveProfile takes it as const, so the
    // profiles stay as set above.
    config.active_profile = c.active_profile;
    EXPECT_EQ(Describe(ActiveProfile(config, Env(c.vars))), c.want) << "case " << &c - cases.data();
  }
}

// The comparisons go through Describe, so a field added to Profile is covered here only once
// Describe prints it too.
TEST(MergeProfilesTest, EveryFieldThatIsPresentWins) {
  Profile base;
  base.access_key = "A";
  base.secret_key = "S";
  base.api_url = "U";
  base.insecure = true;
  base.default_organization_id = "O";
  base.default_project_id = "P";
  base.default_region = "R";
  base.default_zone = "Z";
  base.user_agent = "UA";
  // MergeProfiles takes its first argument by value, so base is copied and can serve again below.
  EXPECT_EQ(Describe(MergeProfiles(base, Profile())), Describe(base));

  // All fields are present, some of them empty or false. A merge that tested the value instead of
  // its presence would keep base's "A" for the access key and true for insecure.
  Profile over;
  over.access_key = "";
  over.secret_key = "S2";
  over.api_url = "";
  over.insecure = false;
  over.default_organization_id = "O2";
  over.default_project_id = "";
  over.default_region = "R2";
  over.default_zone = "";
  over.user_agent = "UA2";
  EXPECT_EQ(Describe(MergeProfiles(base, over)), Describe(over));
  // With nothing in the base the same text must result, so the merge also fills fields that were
  // absent.
  EXPECT_EQ(Describe(MergeProfiles(Profile(), over)), Describe(over));

  // Two fields present: these change, insecure from true to false, and the other seven keep the
  // base's values.
  Profile some;
  some.default_zone = "Z3";
  some.insecure = false;
  EXPECT_EQ(Describe(MergeProfiles(base, some)),
            "access_key=\"A\" secret_key=\"S\" api_url=\"U\" insecure=false organization=\"O\" project=\"P\" "
            "region=\"R\" zone=\"Z3\" user_agent=\"UA\"");
}

// ---- The environment.

TEST(LoadEnvProfileTest, CanonicalNamesThenLegacyOnes) {
  struct Case {
    Vars vars;
    std::string want;
  };
  // The rows fix the order of the synonyms. The secret key comes from SCW_SECRET_KEY, then
  // SCW_TOKEN, SCALEWAY_TOKEN and last SCALEWAY_ACCESS_KEY; that is why SCALEWAY_ACCESS_KEY alone
  // fills both keys, and why it still gives the secret when SCW_ACCESS_KEY gives the access key.
  // Old region names match exactly, so PAR1 stays as it is. SCW_PROFILE and SCW_CONFIG_PATH choose
  // a profile and a file and set no field.
  const std::vector<Case> cases = {
      {{}, ""},
      {{{"SCW_ACCESS_KEY", "A"},
        {"SCW_SECRET_KEY", "S"},
        {"SCW_API_URL", "U"},
        {"SCW_INSECURE", "true"},
        {"SCW_DEFAULT_ORGANIZATION_ID", "O"},
        {"SCW_DEFAULT_PROJECT_ID", "P"},
        {"SCW_DEFAULT_REGION", "nl-ams"},
        {"SCW_DEFAULT_ZONE", "nl-ams-1"},
        {"SCW_USER_AGENT", "UA"}},
       "access_key=\"A\" secret_key=\"S\" api_url=\"U\" insecure=true organization=\"O\" project=\"P\" "
       "region=\"nl-ams\" zone=\"nl-ams-1\" user_agent=\"UA\""},
      // Set even when empty: an empty variable overrides the file.
      {{{"SCW_ACCESS_KEY", ""},
        {"SCW_DEFAULT_ZONE", ""},
        {"SCW_DEFAULT_PROJECT_ID", ""},
        {"SCW_API_URL", ""}},
       "access_key=\"\" api_url=\"\" project=\"\" zone=\"\""},
      // An empty canonical variable still hides the legacy ones.
      {{{"SCW_SECRET_KEY", ""}, {"SCW_TOKEN", "T"}, {"SCW_DEFAULT_REGION", ""}, {"SCW_REGION", "fr-par"}},
       "secret_key=\"\" region=\"\""},
      // Legacy names in their order.
      {{{"SCW_TOKEN", "T"}, {"SCALEWAY_TOKEN", "ST"}, {"SCALEWAY_ACCESS_KEY", "SA"}},
       "access_key=\"SA\" secret_key=\"T\""},
      {{{"SCALEWAY_TOKEN", "ST"}, {"SCALEWAY_ACCESS_KEY", "SA"}}, "access_key=\"SA\" secret_key=\"ST\""},
      // The old Terraform variable is both keys.
      {{{"SCALEWAY_ACCESS_KEY", "SA"}}, "access_key=\"SA\" secret_key=\"SA\""},
      {{{"SCW_ACCESS_KEY", "A"}, {"SCALEWAY_ACCESS_KEY", "SA"}}, "access_key=\"A\" secret_key=\"SA\""},
      {{{"SCW_ORGANIZATION", "O1"}, {"SCALEWAY_ORGANIZATION", "O2"}}, "organization=\"O1\""},
      {{{"SCALEWAY_ORGANIZATION", "O2"}}, "organization=\"O2\""},
      {{{"SCW_REGION", "nl-ams"}, {"SCALEWAY_REGION", "fr-par"}}, "region=\"nl-ams\""},
      {{{"SCALEWAY_REGION", "pl-waw"}}, "region=\"pl-waw\""},
      // The region names of the first tools, from any region variable.
      {{{"SCW_DEFAULT_REGION", "par1"}}, "region=\"fr-par\""},
      {{{"SCW_REGION", "ams1"}}, "region=\"nl-ams\""},
      {{{"SCALEWAY_REGION", "par1"}}, "region=\"fr-par\""},
      {{{"SCW_DEFAULT_REGION", "PAR1"}}, "region=\"PAR1\""},
      // The zone has no other name and no old spelling.
      {{{"SCW_ZONE", "fr-par-1"}, {"SCALEWAY_ZONE", "fr-par-2"}}, ""},
      {{{"SCW_DEFAULT_ZONE", "par1"}}, "zone=\"par1\""},
      {{{"SCW_PROJECT_ID", "P"}, {"SCW_PROFILE", "p"}, {"SCW_CONFIG_PATH", "/c"}}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(LoadEnvProfile(Env(c.vars))), c.want) << "case " << &c - cases.data();
  }
}

TEST(LoadEnvProfileTest, InsecureAndItsInverseTlsVerify) {
  struct Case {
    Vars vars;
    std::string want;
  };
  // SCW_TLSVERIFY is parsed first and inverted afterwards: "1" is true and gives insecure=false,
  // "garbage" counts as false and gives insecure=true. When both variables are false,
  // SCW_TLSVERIFY alone would give true; the expected false shows that SCW_INSECURE is preferred.
  const std::vector<Case> cases = {
      {{{"SCW_INSECURE", "true"}}, "insecure=true"},
      {{{"SCW_INSECURE", "1"}}, "insecure=true"},
      {{{"SCW_INSECURE", "T"}}, "insecure=true"},
      {{{"SCW_INSECURE", "False"}}, "insecure=false"},
      // Not a boolean to Go's strconv: false.
      {{{"SCW_INSECURE", "yes"}}, "insecure=false"},
      {{{"SCW_INSECURE", ""}}, "insecure=false"},
      {{{"SCW_INSECURE", "tRUE"}}, "insecure=false"},
      {{{"SCW_TLSVERIFY", "false"}}, "insecure=true"},
      {{{"SCW_TLSVERIFY", "1"}}, "insecure=false"},
      // Garbage reads as false, and verify=false is insecure.
      {{{"SCW_TLSVERIFY", "garbage"}}, "insecure=true"},
      {{{"SCW_TLSVERIFY", ""}}, "insecure=true"},
      {{{"SCW_INSECURE", "false"}, {"SCW_TLSVERIFY", "false"}}, "insecure=false"},
      {{{"SCW_INSECURE", "x"}, {"SCW_TLSVERIFY", "true"}}, "insecure=false"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(LoadEnvProfile(Env(c.vars))), c.want) << "case " << &c - cases.data();
  }
}

}  // namespace
}  // namespace platform::scaleway
