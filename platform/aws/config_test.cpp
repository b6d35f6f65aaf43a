/*
 * Tests how the settings are resolved from variables, the two shared files and the caller's
 * options, using both JSON suites read from a fixture directory and tables of cases written here.
 * A typical case writes its files into a Sandbox, loads with variables handed over as a map, and
 * compares fields of the result or the exact error message. Files must be written before the load,
 * because the load reads them at once and keeps what it read. ServiceEndpoint is then asked on the
 * loaded Config, which carries its own copy of the variables. The suites are decoded into small
 * structs whose kJsonFields tie JSON keys to members.
 */
#include "platform/aws/config.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/decode.h"
#include "tests/support/test_support.h"

namespace platform::aws {
namespace {

using Vars = std::map<std::string, std::string>;
using Plain = std::map<std::string, std::map<std::string, std::string>>;

// Gives the text of the file at aws/NAME under the fixture directory: with the variable set to /r,
// "config/a.json" is read from /r/aws/config/a.json.
std::string Fixture(std::string_view name) {
  // EXPECT is used because gtest's ASSERT macros need a function returning void. The test goes on
  // after the failure, so the path falls back to "." below; building a std::string from a null
  // pointer would be undefined behaviour.
  const char* root = std::getenv("TARNWATCH_TEST_FIXTURES");  // NOLINT(concurrency-mt-unsafe)
  EXPECT_NE(root, nullptr);
  return testsupport::ReadFile(std::string(root ? root : ".") + "/aws/" + std::string(name));
}

// The search goes on after the inserted text, so a replacement that itself contains the searched
// text is not replaced again. The searched text must not be empty: an empty one is found at each
// position and the loop would not end. Expand passes "{dir}".
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A directory of its own for each case: the config file is DIR/config, the
// credentials file DIR/credentials and HOME is DIR/home, none of which exist
// until written. "{dir}" in variables and expected texts stands for DIR.
class Sandbox {
 public:
  // Names a place in the directory without creating anything, so a case can also use it for files
  // that must be missing.
  std::string Path(std::string_view name) const { return dir_ / name; }
  std::string Expand(std::string_view text) const {
    return ReplaceAll(std::string(text), "{dir}", dir_.path().string());
  }
  // Writes the text as it is, without expanding "{dir}". A case whose file content names a path in
  // the sandbox must pass it through Expand first, whereas Env does this by itself for the values
  // of variables.
  void Write(std::string_view name, std::string_view text) const {
    // The parents are created first so that nested names work, such as "home/.aws/config". Writing
    // any file under home is also how a case makes DIR/home exist as a directory.
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    testsupport::WriteFile(Path(name), text);
  }
  void Config(std::string_view text) const { Write("config", text); }
  void Credentials(std::string_view text) const { Write("credentials", text); }

  // HOME and both file variables have defaults inside the sandbox, which keeps a case away from
  // the shared files of the user who runs the tests. The case's variables are assigned over them,
  // so {"AWS_CONFIG_FILE", ""} replaces the default path by an empty value, which loading reads as
  // unset, and DIR/home/.aws/config is used. A case can make a default empty but cannot remove it.
  Environment Env(const Vars& vars = {}) const {
    Environment::Variables all = {{"HOME", Path("home")},
                                  {"AWS_CONFIG_FILE", Path("config")},
                                  {"AWS_SHARED_CREDENTIALS_FILE", Path("credentials")}};
    for (const auto& [name, value] : vars) all[name] = Expand(value);
    return Environment(std::move(all));
  }
  // The return type is written aws::Config because inside this class the plain name Config is the
  // member function that writes the config file.
  Result<aws::Config> Load(const Vars& vars = {}, const LoadOptions& options = {}) const {
    return LoadConfig(Env(vars), options);
  }

 private:
  testsupport::TempDir dir_;
};

// The account database's home directory of the user this process runs as.
std::string AccountHome() {
  // 1 << 16 is 65536 bytes, a fixed size where HomeDir asks the system for a hint and grows the
  // buffer on ERANGE. The effective user is looked up, as in HomeDir, so both read the same entry.
  std::vector<char> buffer(1 << 16);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 and leaves the result null when the user has no entry, so the return code
  // alone is not enough. Both cases give "", which HomeDirectory takes as having no home.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  // The directory's text lies in buffer, so it has to be copied into the returned string before
  // buffer is destroyed.
  return found->pw_dir;
}

// A self-signed certificate, PEM-encoded.
std::string CertificatePem() {
  // Each OpenSSL object is held with its own free function, so the early returns below release
  // whatever was created. A failure gives "", which the caller has to check before using the text.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  if (!key || !cert || !out) return {};
  // The serial number is 1 and the validity runs from now to 3600 seconds, one hour, later. The
  // certificate is therefore to be used in the run that makes it, not stored.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  // The name returned here still belongs to the certificate, so the entry is added in place and
  // the pointer must not be freed. Setting the same name as issuer copies it, which together with
  // signing by the certificate's own key makes it self-signed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test CA"), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  // Signing comes after the last field is set, since the signature covers them all and a later
  // change would make it wrong. X509_sign returns the size of the signature, 0 on failure, while
  // the PEM writer returns 1 on success, hence the two different comparisons.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0 || PEM_write_bio_X509(out.get(), cert.get()) != 1)
    return {};
  // The pointer refers to memory owned by the BIO and the text has no terminating zero. The string
  // is built from pointer and length, and before out is released at the end of the function.
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// ---- file-location-tests.json

struct LocationCase {
  std::string name;
  Vars environment;
  std::string platform;
  std::string profile;
  std::string config_location;
  std::string credentials_location;
  // The table must stand after the members it names: the initializer of a static member sees only
  // what the class has declared up to that point. The JSON spelling is given next to the member,
  // as "configLocation" for config_location.
  static constexpr auto kJsonFields = json::Fields(
      json::Field("name", &LocationCase::name), json::Field("environment", &LocationCase::environment),
      json::Field("platform", &LocationCase::platform), json::Field("profile", &LocationCase::profile),
      json::Field("configLocation", &LocationCase::config_location),
      json::Field("credentialsLocation", &LocationCase::credentials_location));
};
struct LocationSuite {
  std::vector<LocationCase> tests;
  static constexpr auto kJsonFields = json::Fields(json::Field("tests", &LocationSuite::tests));
};

// Runs the suite's Linux cases against the paths that LoadSharedFiles records. The variables come
// straight from the suite with no sandbox around them, so the paths are compared exactly as the
// suite writes them. They can be compared even when no file is there, because a path is recorded
// whether or not the file can be read.
TEST(SharedFileLocation, FileLocationSuite) {
  LocationSuite suite;
  ASSERT_FALSE(json::Decode(Fixture("config/file-location-tests.json"), suite).Failed());
  // Counts the cases that pass the platform filter. Without the check at the end, a suite that
  // decodes to no Linux case would pass without having tested anything.
  int ran = 0;
  for (const LocationCase& c : suite.tests) {
    if (c.platform != "linux") continue;
    SCOPED_TRACE(c.name);
    ++ran;
    const Environment env(Environment::Variables(c.environment.begin(), c.environment.end()));
    const SharedFiles files = LoadSharedFiles(env);
    EXPECT_EQ(files.config_path, c.config_location);
    EXPECT_EQ(files.credentials_path, c.credentials_location);
    if (c.profile.empty()) continue;
    // Neither file exists, so a profile named by AWS_PROFILE fails the load,
    // by its name.
    const Result<Config> config = LoadConfig(env);
    // A profile chosen without AWS_PROFILE loads as an empty one, while one named by AWS_PROFILE
    // fails when the files do not have it. Either outcome is accepted, and in both the selected
    // name must be the suite's.
    if (config) {
      EXPECT_EQ(config->profile_name, c.profile);
    } else {
      EXPECT_EQ(config.error().Message(), "failed to get shared config profile, " + c.profile);
    }
  }
  EXPECT_GT(ran, 0);
}

TEST(SharedFileLocation, HomeDirectory) {
  // With no entry for this user (a container's arbitrary user), the files
  // are looked for under the working directory, as Go does.
  const std::string account = AccountHome();
  // Three shapes of the account's directory are covered: "" gives the relative ".aws/config", "/"
  // gives "/.aws/config" without a doubled slash, and "/home/u" gives "/home/u/.aws/config".
  const std::string account_config =
      account.empty() ? ".aws/config" : (account == "/" ? "" : account) + "/.aws/config";
  struct Case {
    // Optional, so that a HOME that is unset and one that is set but empty are separate cases;
    // both must lead to the account database.
    std::optional<std::string> home;
    std::string config;
  };
  const Case cases[] = {
      {"/home/u", "/home/u/.aws/config"},
      {"/home/u/", "/home/u/.aws/config"},
      {"/", "/.aws/config"},
      // Without HOME, or with it empty, the account database says where home is.
      {std::nullopt, account_config},
      {"", account_config},
  };
  for (const Case& c : cases) {
    Environment env;
    if (c.home) env.Set("HOME", *c.home);
    const SharedFiles files = LoadSharedFiles(env);
    EXPECT_EQ(files.config_path, c.config) << c.home.value_or("(unset)");
    // The six characters of "config" are cut off and the other file name put in their place:
    // "/home/u/.aws/config" has 19 characters, the first 13 are "/home/u/.aws/", and the result is
    // "/home/u/.aws/credentials".
    EXPECT_EQ(files.credentials_path, c.config.substr(0, c.config.size() - 6) + "credentials");
  }
}

// The two empty values replace the sandbox's own paths, so both files have to be found through
// HOME. The region stands only in the config file and the key only in the credentials file, so
// seeing both in the result proves that both default files were read.
TEST(SharedFileLocation, EmptyVariablesMeanTheDefaultPaths) {
  Sandbox box;
  box.Write("home/.aws/config", "[default]\nregion = from-home-config");
  box.Write("home/.aws/credentials", "[default]\naws_access_key_id = home");
  const Result<Config> config = box.Load({{"AWS_CONFIG_FILE", ""}, {"AWS_SHARED_CREDENTIALS_FILE", ""}});
  ASSERT_TRUE(config.has_value()) << config.error().Message();
  EXPECT_EQ(config->files.config_path, box.Path("home/.aws/config"));
  EXPECT_EQ(config->files.credentials_path, box.Path("home/.aws/credentials"));
  EXPECT_EQ(config->region, "from-home-config");
  EXPECT_EQ(config->profile.at("aws_access_key_id"), "home");
}

// The file under HOME holds a region on purpose: if loading fell back to the default location,
// "from-home" would appear where the test expects "". The sandbox's credentials file is not
// written, so the set of profiles must be empty too.
TEST(SharedFileLocation, UnreadableFilesAreEmpty) {
  Sandbox box;
  box.Write("home/.aws/config", "[default]\nregion = from-home");
  // The file itself does not matter; writing it makes DIR/dir a directory, for the case that names
  // a directory as config file.
  box.Write("dir/placeholder", "");
  // Nothing ever writes to this FIFO. A plain blocking open for reading would wait for a writer,
  // so a read that is not prepared for this would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(box.Path("fifo").c_str(), 0600), 0) << errno;
  // A named file that cannot be read counts as empty: the default location
  // is not tried instead, and nothing fails.
  const Vars cases[] = {
      {{"AWS_CONFIG_FILE", "{dir}/missing"}},
      {{"AWS_CONFIG_FILE", "{dir}/dir"}},
      {{"AWS_CONFIG_FILE", "{dir}/fifo"}},
      {{"AWS_CONFIG_FILE", "~/.aws/config"}},  // no ~ expansion
  };
  for (const Vars& vars : cases) {
    const Result<Config> config = box.Load(vars);
    ASSERT_TRUE(config.has_value()) << vars.begin()->second << ": " << config.error().Message();
    // The path that was tried is still recorded although nothing could be read from it, and "~"
    // stays in it as an ordinary character.
    EXPECT_EQ(config->files.config_path, box.Expand(vars.begin()->second));
    EXPECT_TRUE(config->files.profiles.empty()) << vars.begin()->second;
    EXPECT_EQ(config->region, "") << vars.begin()->second;
  }
}

// ---- Profile selection and merging

TEST(LoadConfig, SelectsTheProfile) {
  // One sandbox serves the whole table, since the cases differ in their variables and leave the
  // files alone. The property x has another value in each section, so its value tells which
  // section was taken. The profile "both" also has y in the config file alone, which shows that
  // the files are merged key by key: x comes from the credentials file and y survives from the
  // config file.
  Sandbox box;
  box.Config(
      "[default]\nx = config-default\n[profile a]\nx = config-a\n[b]\nx = bare-b\n[profile both]\nx = "
      "config\ny = config");
  box.Credentials("[c]\nx = credentials-c\n[profile d]\nx = prefixed-d\n[both]\nx = credentials");
  struct Case {
    Vars vars;
    std::string profile_name;
    std::map<std::string, std::string> profile;  // unused when error is set
    std::string error;
  };
  // The names are matched exactly: "a" is found and "A" is not. An empty AWS_PROFILE is passed
  // over in favour of AWS_DEFAULT_PROFILE, but a non-empty one that is missing fails the load even
  // when AWS_DEFAULT_PROFILE names a profile that exists.
  const Case cases[] = {
      {{}, "default", {{"x", "config-default"}}, ""},
      {{{"AWS_PROFILE", "a"}, {"AWS_DEFAULT_PROFILE", "c"}}, "a", {{"x", "config-a"}}, ""},
      {{{"AWS_PROFILE", ""}, {"AWS_DEFAULT_PROFILE", "c"}}, "c", {{"x", "credentials-c"}}, ""},
      {{{"AWS_DEFAULT_PROFILE", ""}}, "default", {{"x", "config-default"}}, ""},
      {{{"AWS_PROFILE", "both"}}, "both", {{"x", "credentials"}, {"y", "config"}}, ""},
      // A profile that neither file has is empty, unless AWS_PROFILE names it.
      {{{"AWS_DEFAULT_PROFILE", "nope"}}, "nope", {}, ""},
      {{{"AWS_PROFILE", "nope"}, {"AWS_DEFAULT_PROFILE", "a"}},
       "",
       {},
       "failed to get shared config profile, nope"},
      {{{"AWS_PROFILE", "A"}}, "", {}, "failed to get shared config profile, A"},
      // [b] in the config file and [profile d] in the credentials file are
      // not profiles.
      {{{"AWS_PROFILE", "b"}}, "", {}, "failed to get shared config profile, b"},
      {{{"AWS_PROFILE", "d"}}, "", {}, "failed to get shared config profile, d"},
  };
  for (const Case& c : cases) {
    const Result<Config> config = box.Load(c.vars);
    // The label shows the first variable in key order, and AWS_DEFAULT_PROFILE sorts before
    // AWS_PROFILE. The case with "a" and "c" is therefore labelled AWS_DEFAULT_PROFILE=c, although
    // AWS_PROFILE decides it. An empty map has no first element, hence the separate text.
    const std::string what = c.vars.empty() ? "(none)" : c.vars.begin()->first + "=" + c.vars.begin()->second;
    if (!c.error.empty()) {
      ASSERT_FALSE(config.has_value()) << what;
      EXPECT_EQ(config.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(config.has_value()) << what << ": " << config.error().Message();
    EXPECT_EQ(config->profile_name, c.profile_name) << what;
    // Properties has another comparator (std::less<>) than a plain map and so is another type,
    // which == does not accept; the copy makes both sides alike. The extra parentheses keep the
    // comma between the template arguments from splitting the macro's arguments.
    EXPECT_EQ((std::map<std::string, std::string>(config->profile.begin(), config->profile.end())), c.profile)
        << what;
  }
  // A missing default profile is no failure either.
  Sandbox empty;
  const Result<Config> config = empty.Load();
  ASSERT_TRUE(config.has_value()) << config.error().Message();
  EXPECT_EQ(config->profile_name, "default");
  EXPECT_TRUE(config->profile.empty());
}

TEST(LoadConfig, RegionOrder) {
  struct Case {
    const char* what;
    std::string option;
    Vars vars;
    std::string config;
    std::string credentials;
    std::string region;
  };
  // The early cases also set the sources of lower rank, each to its own value, so the result names
  // the source that won. The order is the caller's option, AWS_REGION, AWS_DEFAULT_REGION, then
  // the merged profile. With no source at all the region is "" and the load still succeeds.
  const Case cases[] = {
      {"option first",
       "opt",
       {{"AWS_REGION", "env"}, {"AWS_DEFAULT_REGION", "def"}},
       "region = cfg",
       "",
       "opt"},
      {"AWS_REGION", "", {{"AWS_REGION", "env"}, {"AWS_DEFAULT_REGION", "def"}}, "region = cfg", "", "env"},
      {"AWS_DEFAULT_REGION", "", {{"AWS_DEFAULT_REGION", "def"}}, "region = cfg", "", "def"},
      {"empty variables skipped",
       "",
       {{"AWS_REGION", ""}, {"AWS_DEFAULT_REGION", ""}},
       "region = cfg",
       "",
       "cfg"},
      {"empty AWS_REGION",
       "",
       {{"AWS_REGION", ""}, {"AWS_DEFAULT_REGION", "def"}},
       "region = cfg",
       "",
       "def"},
      {"credentials file wins", "", {}, "region = cfg", "region = cred", "cred"},
      {"none", "", {}, "", "", ""},
  };
  for (const Case& c : cases) {
    Sandbox box;
    // The section header is written even when the case has no property, which leaves a default
    // profile that exists but is empty.
    box.Config("[default]\n" + c.config);
    box.Credentials("[default]\n" + c.credentials);
    LoadOptions options;
    options.region = c.option;
    const Result<Config> config = box.Load(c.vars, options);
    ASSERT_TRUE(config.has_value()) << c.what << ": " << config.error().Message();
    EXPECT_EQ(config->region, c.region) << c.what;
  }
}

// ---- The other settings

struct Settings {
  // The values that a case observes, gathered so that one comparison covers them. The defaults
  // equal what a load gives with nothing set, so a case that changes one setting states only that
  // one. The order of the members matters: Observe and the tables fill them by position, and two
  // swapped booleans would still compile.
  bool fips = false;
  bool dualstack = false;
  bool no_skew_correction = false;
  bool imds_disabled = false;
  bool imds_v1_disabled = false;
  bool ignore_endpoints = false;
  int max_attempts = 3;
  RetryMode retry_mode = RetryMode::kStandard;
  std::string imds_endpoint = "http://169.254.169.254";
  // Compares all the members. A member added here takes part at once, so Observe must fill it as
  // well, or the comparison would see its default value instead of the loaded one.
  bool operator==(const Settings&) const = default;
};

// gtest uses this operator to print both sides when a comparison fails; without it the message
// would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Settings& s) {
  return out << "{fips " << s.fips << ", dualstack " << s.dualstack << ", no skew correction "
             << s.no_skew_correction << ", imds disabled " << s.imds_disabled << ", v1 disabled "
             << s.imds_v1_disabled << ", ignore " << s.ignore_endpoints << ", attempts " << s.max_attempts
             << ", adaptive " << (s.retry_mode == RetryMode::kAdaptive) << ", imds " << s.imds_endpoint
             << "}";
}

Settings WithAttempts(int n) {
  Settings s;
  s.max_attempts = n;
  return s;
}

Settings WithImds(std::string endpoint) {
  Settings s;
  s.imds_endpoint = std::move(endpoint);
  return s;
}

Settings Observe(const Config& c) {
  // Filled by position, in the order in which Settings declares its members.
  return {c.use_fips_endpoint,
          c.use_dualstack_endpoint,
          c.disable_clock_skew_correction,
          c.imds_disabled,
          c.imds_v1_disabled,
          c.ignore_configured_endpoint_urls,
          c.max_attempts,
          c.retry_mode,
          c.imds_endpoint};
}

TEST(LoadConfig, SettingsFromTheEnvironmentAndTheProfile) {
  // The profile's numbers are read with base 0, so the prefix decides: 0x10 is 16 here, and 010 in
  // a case below is 8. The booleans are spelled in different cases because case is ignored for
  // them, whereas retry_mode has to be in lower case.
  const std::string all_true =
      "use_fips_endpoint = true\nuse_dualstack_endpoint = TRUE\nec2_metadata_v1_disabled = True\n"
      "ignore_configured_endpoint_urls = true\nmax_attempts = 0x10\nretry_mode = adaptive\n"
      "ec2_metadata_service_endpoint_mode = IPv6\n";
  const Vars env_true = {{"AWS_USE_FIPS_ENDPOINT", "TRUE"},
                         {"AWS_USE_DUALSTACK_ENDPOINT", "true"},
                         {"AWS_DISABLE_CLOCK_SKEW_CORRECTION", "True"},
                         {"AWS_EC2_METADATA_DISABLED", "tRUE"},
                         {"AWS_EC2_METADATA_V1_DISABLED", "true"},
                         {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"},
                         {"AWS_MAX_ATTEMPTS", "5"},
                         {"AWS_RETRY_MODE", "adaptive"},
                         {"AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE", "ipv6"}};
  // Used against a profile that says the opposite. A false from the environment must win over a
  // true in the profile, so the choice has to depend on whether the variable is set and not on its
  // value. "+2" shows that a leading plus sign is accepted; the result is the defaults with 2
  // attempts.
  const Vars env_false = {{"AWS_USE_FIPS_ENDPOINT", "false"},
                          {"AWS_USE_DUALSTACK_ENDPOINT", "FALSE"},
                          {"AWS_DISABLE_CLOCK_SKEW_CORRECTION", "false"},
                          {"AWS_EC2_METADATA_DISABLED", "false"},
                          {"AWS_EC2_METADATA_V1_DISABLED", "false"},
                          {"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "False"},
                          {"AWS_MAX_ATTEMPTS", "+2"},
                          {"AWS_RETRY_MODE", "standard"},
                          {"AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE", "IPv4"}};
  // Sets the same names as env_true, each to an empty text. The result must equal that of the
  // profile alone, since an empty variable is read as unset.
  Vars env_empty;
  for (const auto& [name, value] : env_true) env_empty[name] = "";
  const Settings defaults;
  // The third and fourth values stay false because clock skew correction and the switch for
  // instance metadata are taken from the environment alone. The 16 is the profile's 0x10.
  const Settings v6_profile{
      true, true, false, false, true, true, 16, RetryMode::kAdaptive, "http://[fd00:ec2::254]"};
  struct Case {
    const char* what;
    Vars vars;
    std::string profile;
    Settings want;
  };
  const Case cases[] = {
      {"nothing set", {}, "", defaults},
      {"environment",
       env_true,
       "",
       {true, true, true, true, true, true, 5, RetryMode::kAdaptive, "http://[fd00:ec2::254]"}},
      {"profile", {}, all_true, v6_profile},
      {"environment over profile", env_false, all_true, WithAttempts(2)},
      {"empty variables fall through", env_empty, all_true, v6_profile},
      // The profile's booleans are true only when they say true; any other
      // value is false, not an error.
      {"lenient profile booleans",
       {},
       "use_fips_endpoint = yes\nuse_dualstack_endpoint = 1\nec2_metadata_v1_disabled = on\n"
       "ignore_configured_endpoint_urls =",
       defaults},
      // AWS_EC2_METADATA_DISABLED turns instance metadata off only when true.
      {"metadata disabled only by true", {{"AWS_EC2_METADATA_DISABLED", "1"}}, "", defaults},
      {"zero attempts is unset", {{"AWS_MAX_ATTEMPTS", "0"}}, "max_attempts = 7", WithAttempts(7)},
      {"zero attempts everywhere", {{"AWS_MAX_ATTEMPTS", "0"}}, "max_attempts = 0", defaults},
      {"octal attempts in the profile", {}, "max_attempts = 010", WithAttempts(8)},
      {"blank mode is unset",
       {{"AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE", " "}},
       "ec2_metadata_service_endpoint_mode = ipv6",
       WithImds("http://[fd00:ec2::254]")},
      {"empty profile mode", {}, "ec2_metadata_service_endpoint_mode =", defaults},
      {"empty defaults_mode", {}, "defaults_mode =", defaults},
      // Any endpoint wins over any mode.
      {"endpoint over mode",
       {{"AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:1338"},
        {"AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE", "IPv6"}},
       "ec2_metadata_service_endpoint = http://profile",
       WithImds("http://127.0.0.1:1338")},
      {"profile endpoint over environment mode",
       {{"AWS_EC2_METADATA_SERVICE_ENDPOINT", ""}, {"AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE", "IPv6"}},
       "ec2_metadata_service_endpoint = http://profile",
       WithImds("http://profile")},
  };
  for (const Case& c : cases) {
    Sandbox box;
    box.Config("[default]\n" + c.profile);
    const Result<Config> config = box.Load(c.vars);
    ASSERT_TRUE(config.has_value()) << c.what << ": " << config.error().Message();
    EXPECT_EQ(Observe(*config), c.want) << c.what;
  }
}

TEST(LoadConfig, Failures) {
  struct Case {
    Vars vars;
    std::string config;  // the default profile's properties
    std::string error;
  };
  // Texts are compared whole, so a change of wording in the loader has to be made here too. For
  // AWS_MAX_ATTEMPTS, "0x3" fails because variables are read in base 10, unlike the profile's
  // numbers, and 99999999999 fails because it is above INT_MAX, 2147483647. 10485761 is one more
  // than the largest compression size allowed.
  const Case cases[] = {
      {{{"AWS_USE_FIPS_ENDPOINT", "maybe"}},
       "",
       "invalid value for environment variable, AWS_USE_FIPS_ENDPOINT=maybe, need true, false"},
      {{{"AWS_USE_DUALSTACK_ENDPOINT", "1"}},
       "",
       "invalid value for environment variable, AWS_USE_DUALSTACK_ENDPOINT=1, need true, false"},
      {{{"AWS_EC2_METADATA_V1_DISABLED", "yes"}},
       "",
       "invalid value for environment variable, AWS_EC2_METADATA_V1_DISABLED=yes, need true, false"},
      {{{"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "on"}},
       "",
       "invalid value for environment variable, AWS_IGNORE_CONFIGURED_ENDPOINT_URLS=on, need true, false"},
      {{{"AWS_DISABLE_CLOCK_SKEW_CORRECTION", " true"}},
       "",
       "invalid value for environment variable, AWS_DISABLE_CLOCK_SKEW_CORRECTION= true, need true, false"},
      {{{"AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE", "IPv5"}},
       "",
       "invalid value for environment variable, AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE=IPv5, need IPv4, "
       "IPv6"},
      {{{"AWS_MAX_ATTEMPTS", "three"}},
       "",
       "invalid value for environment variable, AWS_MAX_ATTEMPTS=three, need a positive integer"},
      {{{"AWS_MAX_ATTEMPTS", "-1"}},
       "",
       "invalid value for environment variable, AWS_MAX_ATTEMPTS=-1, need a positive integer"},
      {{{"AWS_MAX_ATTEMPTS", "0x3"}},
       "",
       "invalid value for environment variable, AWS_MAX_ATTEMPTS=0x3, need a positive integer"},
      {{{"AWS_MAX_ATTEMPTS", "99999999999"}},
       "",
       "invalid value for environment variable, AWS_MAX_ATTEMPTS=99999999999, need a positive integer"},
      {{{"AWS_RETRY_MODE", "Standard"}},
       "",
       "invalid value for environment variable, AWS_RETRY_MODE=Standard, need standard, adaptive"},
      // Settings the daemon has no use for, refused as the SDKs refuse them.
      {{{"AWS_DEFAULTS_MODE", "fast"}},
       "",
       "invalid value for environment variable, AWS_DEFAULTS_MODE=fast, need auto, cross-region, in-region, "
       "legacy, "
       "mobile, standard"},
      {{{"AWS_S3_USE_ARN_REGION", "yes"}},
       "",
       "invalid value for environment variable, AWS_S3_USE_ARN_REGION=yes, need true, false"},
      {{{"AWS_REQUEST_MIN_COMPRESSION_SIZE_BYTES", "10485761"}},
       "",
       "invalid value for environment variable, AWS_REQUEST_MIN_COMPRESSION_SIZE_BYTES=10485761, need an "
       "integer "
       "from 0 to 10485760"},
      {{{"AWS_ACCOUNT_ID_ENDPOINT_MODE", "Preferred"}},
       "",
       "invalid value for environment variable, AWS_ACCOUNT_ID_ENDPOINT_MODE=Preferred, need preferred, "
       "required, "
       "disabled"},
      // The environment is checked before the profile is looked for.
      {{{"AWS_PROFILE", "nope"}, {"AWS_USE_FIPS_ENDPOINT", "maybe"}},
       "",
       "invalid value for environment variable, AWS_USE_FIPS_ENDPOINT=maybe, need true, false"},
      // The profile's words and numbers are checked even where the
      // environment overrides them.
      {{},
       "max_attempts = many",
       "invalid value in shared config profile default, max_attempts=many, need a positive integer"},
      {{},
       "max_attempts =",
       "invalid value in shared config profile default, max_attempts=, need a positive integer"},
      {{{"AWS_MAX_ATTEMPTS", "4"}},
       "max_attempts = -4",
       "invalid value in shared config profile default, max_attempts=-4, need a positive integer"},
      {{{"AWS_RETRY_MODE", "standard"}},
       "retry_mode = Adaptive",
       "invalid value in shared config profile default, retry_mode=Adaptive, need standard, adaptive"},
      {{},
       "retry_mode =",
       "invalid value in shared config profile default, retry_mode=, need standard, adaptive"},
      {{},
       "ec2_metadata_service_endpoint_mode = IPv7",
       "invalid value in shared config profile default, ec2_metadata_service_endpoint_mode=IPv7, need IPv4, "
       "IPv6"},
      {{},
       "defaults_mode = fast",
       "invalid value in shared config profile default, defaults_mode=fast, need auto, cross-region, "
       "in-region, "
       "legacy, mobile, standard"},
      {{},
       "disable_request_compression = TRUE",
       "invalid value in shared config profile default, disable_request_compression=TRUE, need true, false"},
      {{},
       "request_min_compression_size_bytes = -1",
       "invalid value in shared config profile default, request_min_compression_size_bytes=-1, need an "
       "integer from 0 "
       "to 10485760"},
      // The CA bundle must be readable and hold a certificate.
      {{{"AWS_CA_BUNDLE", "{dir}/missing.pem"}},
       "",
       "failed to load custom CA bundle PEM file named by AWS_CA_BUNDLE: open {dir}/missing.pem: no such "
       "file or "
       "directory"},
      {{{"AWS_CA_BUNDLE", "{dir}/home"}},
       "",
       "failed to load custom CA bundle PEM file named by AWS_CA_BUNDLE: read {dir}/home: is a directory"},
      {{{"AWS_CA_BUNDLE", "{dir}/config"}},
       "",
       "failed to load custom CA bundle PEM file named by AWS_CA_BUNDLE: {dir}/config: no certificate found "
       "in the "
       "PEM bundle"},
      {{},
       "ca_bundle = {dir}/missing.pem",
       "failed to load custom CA bundle PEM file named by ca_bundle of shared config profile default: open "
       "{dir}/missing.pem: no such file or directory"},
  };
  for (const Case& c : cases) {
    Sandbox box;
    // Makes DIR/home a directory for the case that names it as the CA bundle. Without it that case
    // would report a missing file instead.
    box.Write("home/.keep", "");
    // The config file is written in each case, even with no property in it, because one case names
    // it as the CA bundle: a file that can be read but holds no certificate.
    box.Config(box.Expand("[default]\n" + c.config));
    const Result<Config> config = box.Load(c.vars);
    ASSERT_FALSE(config.has_value()) << c.error;
    // The messages carry real paths, so the expected text is expanded in the same way as the
    // input.
    EXPECT_EQ(config.error().Message(), box.Expand(c.error));
  }
}

// Each case fails at another step, with secret values in the files that were read. The first stops
// at the bad max_attempts of the default profile, the second at the missing bundle of p, the third
// at a profile that is not there. The last names the credentials file itself as the CA bundle, so
// the text being parsed as PEM is full of secrets and the error must not quote it.
TEST(LoadConfig, MessagesCarryNoSecret) {
  Sandbox box;
  const std::string secrets = "aws_secret_access_key = S3CR3T\naws_session_token = T0K3N\n";
  box.Config(box.Expand("[default]\n" + secrets + "max_attempts = x\n[profile p]\n" + secrets +
                        "ca_bundle = {dir}/none\n"));
  box.Credentials("[default]\n" + secrets + "[c]\n" + secrets);
  const Vars cases[] = {
      {},
      {{"AWS_PROFILE", "p"}},
      {{"AWS_PROFILE", "nope"}},
      {{"AWS_PROFILE", "c"}, {"AWS_CA_BUNDLE", "{dir}/credentials"}},
  };
  for (const Vars& vars : cases) {
    const Result<Config> config = box.Load(vars);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().Message().find("S3CR3T"), std::string::npos) << config.error().Message();
    EXPECT_EQ(config.error().Message().find("T0K3N"), std::string::npos) << config.error().Message();
  }
}

// Checks which file is chosen and that its text is kept whole. Both files hold the same
// certificate but begin with different words, so the content shows which one was read. The words
// before the certificate must neither stop it from being found nor be cut from the stored text.
TEST(LoadConfig, ReadsTheCABundle) {
  const std::string pem = CertificatePem();
  // Stops here if OpenSSL could not make the certificate; otherwise the cases below would fail
  // with a misleading message about a bundle without one.
  ASSERT_FALSE(pem.empty());
  struct Case {
    const char* what;
    Vars vars;
    std::string profile;
    std::string path;  // empty: no bundle
  };
  const Case cases[] = {
      {"none", {}, "", ""},
      {"environment", {{"AWS_CA_BUNDLE", "{dir}/env.pem"}}, "", "{dir}/env.pem"},
      {"profile", {}, "ca_bundle = {dir}/profile.pem", "{dir}/profile.pem"},
      {"environment over profile",
       {{"AWS_CA_BUNDLE", "{dir}/env.pem"}},
       "ca_bundle = {dir}/profile.pem",
       "{dir}/env.pem"},
      {"empty variable", {{"AWS_CA_BUNDLE", ""}}, "ca_bundle = {dir}/profile.pem", "{dir}/profile.pem"},
      {"empty property", {}, "ca_bundle =", ""},
  };
  for (const Case& c : cases) {
    Sandbox box;
    box.Write("env.pem", "env\n" + pem);
    box.Write("profile.pem", "profile\n" + pem);
    box.Config(box.Expand("[default]\n" + c.profile));
    const Result<Config> config = box.Load(c.vars);
    ASSERT_TRUE(config.has_value()) << c.what << ": " << config.error().Message();
    EXPECT_EQ(config->ca_bundle_path, box.Expand(c.path)) << c.what;
    // With no bundle expected the text must be empty as well, and there is no file to read for the
    // comparison.
    EXPECT_EQ(config->ca_bundle, c.path.empty() ? "" : testsupport::ReadFile(box.Expand(c.path))) << c.what;
  }
}

// ---- credentials/imds-endpoint-tests.json

struct ImdsResult {
  // What a case expects: a non-empty err means that the load must fail, otherwise ok is the URL
  // for fetching the token. The text of err is not compared, since it is the suite's wording and
  // not the loader's.
  std::string ok;
  std::string err;
  static constexpr auto kJsonFields =
      json::Fields(json::Field("Ok", &ImdsResult::ok), json::Field("Err", &ImdsResult::err));
};
struct ImdsCase {
  std::string docs;
  Vars env;
  // The files of the case, name to content. A value in env that equals one of these names is
  // turned into the path of that file in the sandbox.
  Vars fs;
  std::string endpoint_override;
  std::string mode_override;
  ImdsResult result;
  static constexpr auto kJsonFields = json::Fields(
      json::Field("docs", &ImdsCase::docs), json::Field("env", &ImdsCase::env),
      json::Field("fs", &ImdsCase::fs), json::Field("endpoint_override", &ImdsCase::endpoint_override),
      json::Field("mode_override", &ImdsCase::mode_override), json::Field("result", &ImdsCase::result));
};
struct ImdsSuite {
  std::vector<ImdsCase> tests;
  static constexpr auto kJsonFields = json::Fields(json::Field("tests", &ImdsSuite::tests));
};

TEST(LoadConfig, ImdsEndpointSuite) {
  ImdsSuite suite;
  ASSERT_FALSE(json::Decode(Fixture("credentials/imds-endpoint-tests.json"), suite).Failed());
  ASSERT_FALSE(suite.tests.empty());
  // Where the Go SDK differs from the suite: it passes the endpoint on
  // unchecked, and the requests to it fail instead of the load.
  const std::map<std::string, std::string> go_keeps = {{"invalid uri", "not a uri"}};
  for (const ImdsCase& c : suite.tests) {
    SCOPED_TRACE(c.docs);
    Sandbox box;
    Vars vars;
    // Written before the load, under the names the suite gives them. Where a case does not set the
    // file variables, the sandbox's own defaults still apply.
    for (const auto& [name, text] : c.fs) box.Write(name, text);
    // Variables that name a file of the case name it in the sandbox.
    for (const auto& [name, value] : c.env) vars[name] = c.fs.contains(value) ? box.Path(value) : value;
    LoadOptions options;
    options.imds_endpoint = c.endpoint_override;
    // Without an override the mode stays kUnset, which lets the environment and then the profile
    // decide. Passing kIPv4 instead would win over both of them.
    if (!c.mode_override.empty()) {
      options.imds_endpoint_mode =
          c.mode_override == "IPv6" ? ImdsEndpointMode::kIPv6 : ImdsEndpointMode::kIPv4;
    }
    const Result<Config> config = box.Load(vars, options);
    // This has to come before the check of err, because the suite expects an error for the case
    // listed here while the load succeeds and keeps the endpoint as given.
    if (const auto kept = go_keeps.find(c.docs); kept != go_keeps.end()) {
      ASSERT_TRUE(config.has_value()) << config.error().Message();
      EXPECT_EQ(config->imds_endpoint, kept->second);
      continue;
    }
    if (!c.result.err.empty()) {
      EXPECT_FALSE(config.has_value());
      continue;
    }
    ASSERT_TRUE(config.has_value()) << config.error().Message();
    const std::string_view token_path = "/latest/api/token";
    ASSERT_TRUE(c.result.ok.ends_with(token_path));
    EXPECT_EQ(config->imds_endpoint, c.result.ok.substr(0, c.result.ok.size() - token_path.size()));
  }
}

// ---- config/configured-endpoint-urls-tests.json

struct EndpointOutput {
  std::string endpoint_url;
  static constexpr auto kJsonFields = json::Fields(json::Field("endpointUrl", &EndpointOutput::endpoint_url));
};
struct EndpointCase {
  std::string name;
  std::string profile;
  std::string client_config;
  std::string environment;
  std::string service;
  EndpointOutput output;
  static constexpr auto kJsonFields = json::Fields(
      json::Field("name", &EndpointCase::name), json::Field("profile", &EndpointCase::profile),
      json::Field("client_config", &EndpointCase::client_config),
      json::Field("environment", &EndpointCase::environment), json::Field("service", &EndpointCase::service),
      json::Field("output", &EndpointCase::output));
};
struct EndpointSuiteBody {
  // The names in a test case are keys into these maps: its profile into profiles, its environment
  // into environments. A profile in turn names its entry of services through its "services"
  // property. The services map has one level more, from section to service to properties.
  Plain profiles;
  std::map<std::string, Plain> services;
  Plain environments;
  std::vector<EndpointCase> tests;
  static constexpr auto kJsonFields =
      json::Fields(json::Field("profiles", &EndpointSuiteBody::profiles),
                   json::Field("services", &EndpointSuiteBody::services),
                   json::Field("environments", &EndpointSuiteBody::environments),
                   json::Field("endpointUrlTests", &EndpointSuiteBody::tests));
};
struct EndpointSuite {
  std::vector<EndpointSuiteBody> suites;
  static constexpr auto kJsonFields = json::Fields(json::Field("testSuites", &EndpointSuite::suites));
};

// The config file the suite's harness writes for its profiles and services.
std::string EndpointSuiteConfig(const EndpointSuiteBody& body) {
  std::string text;
  for (const auto& [name, properties] : body.profiles) {
    text += "[profile " + name + "]\n";
    for (const auto& [key, value] : properties) text.append(key).append("=").append(value).append("\n");
  }
  for (const auto& [name, services] : body.services) {
    text += "[services " + name + "]\n";
    for (const auto& [service, properties] : services) {
      text += service + " =\n";
      for (const auto& [key, value] : properties)
        text.append("  ").append(key).append("=").append(value).append("\n");
    }
  }
  return text;
}

// scheme://host[:port] of a URL.
std::string SchemeHost(std::string_view url) {
  const size_t authority = url.find("://");
  if (authority == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, url.find('/', authority + 3)));
}

TEST(ServiceEndpoint, ConfiguredEndpointUrlsSuite) {
  EndpointSuite suite;
  ASSERT_FALSE(json::Decode(Fixture("config/configured-endpoint-urls-tests.json"), suite).Failed());
  // The suite's service names as the SDKs' service IDs give them.
  const std::map<std::string, std::string> service_ids = {{"s3", "S3"}, {"dynamodb", "DynamoDB"}};
  int ran = 0;
  for (const EndpointSuiteBody& body : suite.suites) {
    Sandbox box;
    box.Config(EndpointSuiteConfig(body));
    for (const EndpointCase& c : body.tests) {
      // A client configuration (an endpoint or the ignore flag given to one
      // client) has no counterpart here: the settings are loaded for every
      // client at once, and an endpoint given in code needs none of them.
      if (c.client_config != "default") continue;
      SCOPED_TRACE(c.name);
      ++ran;
      // A copy, because the profile is added to it while the suite's environment may serve other
      // cases. A name that the suite does not define makes at() throw, which fails the test.
      Vars vars = body.environments.at(c.environment);
      vars["AWS_PROFILE"] = c.profile;
      const Result<Config> config = box.Load(vars);
      ASSERT_TRUE(config.has_value()) << config.error().Message();
      ASSERT_TRUE(service_ids.contains(c.service));
      const std::optional<std::string> endpoint = config->ServiceEndpoint(service_ids.at(c.service));
      // The service's own endpoint in the profile's region means that no
      // endpoint was configured.
      const std::string standard =
          "https://" + c.service + "." + body.profiles.at(c.profile).at("region") + ".amazonaws.com";
      // The suite states the URL that a client ends up with, while ServiceEndpoint reports only
      // what was configured. The regular address therefore corresponds to no value at all.
      if (c.output.endpoint_url == standard) {
        EXPECT_EQ(endpoint, std::nullopt);
      } else {
        ASSERT_TRUE(endpoint.has_value());
        // Only scheme, host and port are compared, so a path on either side makes no difference.
        EXPECT_EQ(SchemeHost(*endpoint), SchemeHost(c.output.endpoint_url));
      }
    }
  }
  EXPECT_GT(ran, 0);
}

TEST(ServiceEndpoint, Precedence) {
  // Each service tests one point of reading the section. The key of ec2 has capitals and its value
  // quotes, and the expected endpoint has neither effect. The entry of sts has no endpoint_url and
  // so falls back to the profile's, while that of dynamodb is present but empty and gives "".
  const std::string services =
      "[services s]\n"
      "ec2 =\n  Endpoint_URL = 'http://services-ec2'\n"
      "secrets_manager =\n  endpoint_url = http://services-sm\n"
      "sts =\n  region = x\n"
      "dynamodb =\n  endpoint_url =\n";
  struct Case {
    const char* what;
    Vars vars;
    std::string profile;  // properties of the default profile
    std::string service;
    // Optional, because "" (an entry that is present but empty) and no value (nothing configured,
    // or ignored) are different answers.
    std::optional<std::string> endpoint;
  };
  const std::string profile = "endpoint_url = http://profile\nservices = s\n";
  const Case cases[] = {
      {"services section", {}, profile, "EC2", "http://services-ec2"},
      {"service without endpoint_url", {}, profile, "STS", "http://profile"},
      {"ID with a blank", {}, profile, "Secrets Manager", "http://services-sm"},
      {"variable with a blank",
       {{"AWS_ENDPOINT_URL_SECRETS_MANAGER", "http://env-sm"}},
       profile,
       "Secrets Manager",
       "http://env-sm"},
      {"global variable", {{"AWS_ENDPOINT_URL", "http://global"}}, profile, "EC2", "http://global"},
      {"service variable",
       {{"AWS_ENDPOINT_URL", "http://global"}, {"AWS_ENDPOINT_URL_EC2", "http://env-ec2"}},
       profile,
       "EC2",
       "http://env-ec2"},
      {"empty service variable", {{"AWS_ENDPOINT_URL_EC2", ""}}, profile, "EC2", "http://services-ec2"},
      // Go's clients look at whether the variables are set, not at their values.
      {"empty global variable", {{"AWS_ENDPOINT_URL", ""}}, profile, "EC2", "http://profile"},
      {"global variable, empty service variable",
       {{"AWS_ENDPOINT_URL", "http://global"}, {"AWS_ENDPOINT_URL_EC2", ""}},
       profile,
       "EC2",
       "http://services-ec2"},
      {"empty endpoint_url in the services section", {}, profile, "DynamoDB", ""},
      {"missing services section",
       {},
       "endpoint_url = http://profile\nservices = none\n",
       "EC2",
       "http://profile"},
      {"nothing configured", {}, "", "EC2", std::nullopt},
      {"empty profile endpoint_url", {}, "endpoint_url =\n", "EC2", std::nullopt},
      {"ignored by the variable",
       {{"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}, {"AWS_ENDPOINT_URL_EC2", "http://x"}},
       profile,
       "EC2",
       std::nullopt},
      {"ignored by the profile",
       {{"AWS_ENDPOINT_URL_EC2", "http://x"}},
       profile + "ignore_configured_endpoint_urls = TRUE\n",
       "EC2",
       std::nullopt},
      {"the variable over the profile",
       {{"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "false"}},
       profile + "ignore_configured_endpoint_urls = true\n",
       "EC2",
       "http://services-ec2"},
  };
  for (const Case& c : cases) {
    Sandbox box;
    // The services text starts with a section header, so a case's properties must be empty or end
    // with a line break; otherwise the header would become part of the last value.
    box.Config("[default]\n" + c.profile + services);
    const Result<Config> config = box.Load(c.vars);
    ASSERT_TRUE(config.has_value()) << c.what << ": " << config.error().Message();
    EXPECT_EQ(config->ServiceEndpoint(c.service), c.endpoint) << c.what;
  }
}

}  // namespace
}  // namespace platform::aws
