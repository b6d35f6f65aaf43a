/*
 * Tests the choice of credential steps and the providers built from them. The plan tests feed
 * profiles or variables to PlanCredentials and compare the steps as short strings, which Describe
 * makes from a plan and Expected from a suite's JSON. The replay test goes the whole way: CaseTree
 * copies a case's files, LoadConfig reads the settings, and the built chain gets its credentials
 * through ReplayTransport, which answers from recorded traffic and notes every request that does
 * not fit. Fixed case counts keep a test from passing because its fixtures were not found.
 */
#include "platform/aws/credential_chain.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/aws/test_transport.h"
#include "platform/base/file.h"

namespace platform::aws {
namespace {

namespace fs = std::filesystem;
using Kind = CredentialStep::Kind;

fs::path Fixtures() {
  // Without the variable the path is relative, so the tests must then run from the directory that
  // holds tests/fixtures.
  const char* dir =
      std::getenv("TARNWATCH_TEST_FIXTURES");  // NOLINT(concurrency-mt-unsafe): tests only read it
  return fs::path(dir != nullptr ? dir : "tests/fixtures") / "aws";
}

// A value that is not a string gives an empty string and no error.
std::string Text(simdjson::dom::element e) {
  std::string_view s;
  return e.get(s) == simdjson::SUCCESS ? std::string(s) : std::string();
}

// A missing member also gives an empty string, the same as an unset field of a step, so optional
// parts compare equal when both sides lack them.
std::string Member(simdjson::dom::object o, std::string_view key) {
  simdjson::dom::element e;
  return o[key].get(e) == simdjson::SUCCESS ? Text(e) : std::string();
}

Properties ToProperties(simdjson::dom::object o) {
  Properties p;
  for (auto field : o) p[std::string(field.key)] = Text(field.value);
  return p;
}

// The steps a suite case expects, in our terms: "keys:ID", "role:ARN",
// "metadata", "environment", "container", "web:ARN:FILE".
std::vector<std::string> Describe(const std::vector<CredentialStep>& plan) {
  // The parts and their order must match Expected exactly. Empty parts keep their colons: a role
  // arn:r with neither session name nor external ID becomes "role:arn:r::".
  std::vector<std::string> out;
  for (const CredentialStep& s : plan) {
    switch (s.kind) {
      case Kind::kProfileKeys:
        out.push_back("keys:" + s.keys.access_key_id + ":" + s.keys.secret_access_key + ":" +
                      s.keys.account_id);
        break;
      case Kind::kAssumeRole:
        out.push_back("role:" + s.role_arn + ":" + s.session_name + ":" + s.external_id);
        break;
      case Kind::kWebIdentity:
        out.push_back("web:" + s.role_arn + ":" + s.token_file + ":" + s.session_name);
        break;
      case Kind::kInstanceMetadata: out.push_back("metadata"); break;
      case Kind::kEnvironment: out.push_back("environment"); break;
      case Kind::kContainer: out.push_back("container:" + s.url); break;
      case Kind::kProcess: out.push_back("process:" + s.command); break;
    }
  }
  return out;
}

std::vector<std::string> Expected(simdjson::dom::array chain) {
  std::vector<std::string> out;
  for (simdjson::dom::object step : chain) {
    // A step is an object whose key names the kind of step and whose value holds the details.
    for (auto [kind, value] : step) {
      if (kind == "AccessKey") {
        simdjson::dom::object o = value;
        out.push_back("keys:" + Member(o, "access_key_id") + ":" + Member(o, "secret_access_key") + ":" +
                      Member(o, "account_id"));
      } else if (kind == "AssumeRole") {
        simdjson::dom::object o = value;
        out.push_back("role:" + Member(o, "role_arn") + ":" + Member(o, "role_session_name") + ":" +
                      Member(o, "external_id"));
      } else if (kind == "WebIdentityToken") {
        simdjson::dom::object o = value;
        out.push_back("web:" + Member(o, "role_arn") + ":" + Member(o, "web_identity_token_file") + ":" +
                      Member(o, "role_session_name"));
      } else if (kind == "NamedSource") {
        const std::string name = Text(value);
        // Only these two names have a form of their own in Describe; another name is passed
        // through as it stands.
        out.push_back(name == "Ec2InstanceMetadata" ? "metadata"
                      : name == "Environment"       ? "environment"
                                                    : name);
      } else {
        // An unknown kind still takes its place in the list, so a chain with such a step cannot
        // compare equal to a plan that merely lacks it.
        out.push_back(std::string(kind));
      }
    }
  }
  return out;
}

// The profile-chain suite. Its error cases fail our load too, except where
// the suite tests a profile provider on its own: a selected profile without
// credential settings makes the default chain go on to instance metadata.
// SSO profiles are recognised and refused.
TEST(PlanCredentialsTest, ProfileChainSuite) {
  // Matched against the docs text of a case, so the strings must stay the same as in the suite's
  // file.
  const std::set<std::string> falls_through = {"profile only contains configuration",
                                               "missing root profile (should never happen in practice)"};
  // The parser owns the memory that cases and everything read from it point into, so it has to
  // live as long as the loop.
  simdjson::dom::parser parser;
  simdjson::dom::array cases = parser.load((Fixtures() / "config/assume-role-tests.json").string());
  int count = 0;
  for (simdjson::dom::object c : cases) {
    const std::string docs = Member(c, "docs");
    SCOPED_TRACE(docs);
    ++count;
    Config config;
    simdjson::dom::object input = c["input"];
    config.profile_name = Member(input, "selected_profile");
    // config.env is left empty, so PlanCredentials finds neither keys nor a token file there and
    // goes straight to the selected profile.
    for (auto [name, props] : simdjson::dom::object(input["profiles"])) {
      config.files.profiles[std::string(name)] = ToProperties(props);
    }
    simdjson::dom::object sessions;
    if (input["sso_sessions"].get(sessions) == simdjson::SUCCESS) {
      for (auto [name, props] : sessions) config.files.sso_sessions[std::string(name)] = ToProperties(props);
    }
    Result<std::vector<CredentialStep>> plan = PlanCredentials(config);
    simdjson::dom::object output = c["output"];
    simdjson::dom::array chain;
    // The suite has no flag for SSO, so the word in the case's description decides.
    const bool sso = docs.find("SSO") != std::string::npos;
    // Must come before the other branches: the suite lists these cases as errors, and the last
    // branch would demand that the plan fails.
    if (falls_through.contains(docs)) {
      ASSERT_TRUE(plan.has_value()) << plan.error().Message();
      EXPECT_EQ(Describe(*plan), std::vector<std::string>{"metadata"});
    } else if (sso) {
      ASSERT_FALSE(plan.has_value());
      // Asks for the profile's name in the message, so a failure for some unrelated reason is less
      // likely to count as the refusal.
      EXPECT_NE(plan.error().Message().find("profile " + config.profile_name), std::string::npos);
    } else if (output["ProfileChain"].get(chain) == simdjson::SUCCESS) {
      ASSERT_TRUE(plan.has_value()) << plan.error().Message();
      EXPECT_EQ(Describe(*plan), Expected(chain));
    } else {
      EXPECT_FALSE(plan.has_value()) << "wanted: " << Member(output, "Error");
    }
  }
  // Catches cases that were lost from the file, which the loop alone would not notice.
  EXPECT_EQ(count, 28);
}

TEST(PlanCredentialsTest, SsoAndLoginProfilesAreRefusedByName) {
  // Each profile has a single setting, which shows that one is enough to be refused. The first two
  // go through UsesSso, the third through the login_session check.
  for (const Properties& p : {Properties{{"sso_session", "corp"}}, Properties{{"sso_start_url", "https://x"}},
                              Properties{{"login_session", "arn:aws:iam::1:user/me"}}}) {
    Config config;
    config.profile_name = "dev";
    config.files.profiles["dev"] = p;
    Result<std::vector<CredentialStep>> plan = PlanCredentials(config);
    ASSERT_FALSE(plan.has_value());
    // The space after dev ends the name, so a longer name that starts with dev would not match.
    EXPECT_NE(plan.error().Message().find("profile dev "), std::string::npos) << plan.error().Message();
    EXPECT_NE(plan.error().Message().find("not supported"), std::string::npos) << plan.error().Message();
  }
}

TEST(PlanCredentialsTest, HalfAKeyPairInTheSelectedProfileFails) {
  Config config;
  config.profile_name = "dev";
  // The region shows that other settings do not matter. The plan has to stop here and not fall
  // through to instance metadata, as it does for a profile without either key.
  config.files.profiles["dev"] = Properties{{"aws_access_key_id", "AKID"}, {"region", "eu-west-1"}};
  Result<std::vector<CredentialStep>> plan = PlanCredentials(config);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().Message(),
            "profile dev has only half of a key pair: aws_secret_access_key is missing");
}

TEST(PlanCredentialsTest, EnvironmentOrder) {
  struct Case {
    const char* name;
    Environment::Variables env;
    std::vector<std::string> want;  // empty: an error
  };
  // Each entry shows one rule of the order. With the relative URI "/v2/c?x=1" the plan must put
  // the agent's address in front and keep the query; the full URI set beside it is ignored. A lone
  // access key is skipped, and since nothing else is set, the result is metadata.
  const std::vector<Case> cases = {
      {"keys win over everything",
       {{"AWS_ACCESS_KEY_ID", "AK"},
        {"AWS_SECRET_ACCESS_KEY", "SK"},
        {"AWS_WEB_IDENTITY_TOKEN_FILE", "/t"},
        {"AWS_ROLE_ARN", "arn:r"},
        {"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/c"}},
       {"environment"}},
      {"the older names of the keys", {{"AWS_ACCESS_KEY", "AK"}, {"AWS_SECRET_KEY", "SK"}}, {"environment"}},
      {"one key alone is ignored", {{"AWS_ACCESS_KEY_ID", "AK"}}, {"metadata"}},
      {"web identity from the environment",
       {{"AWS_WEB_IDENTITY_TOKEN_FILE", "/t"}, {"AWS_ROLE_ARN", "arn:r"}, {"AWS_ROLE_SESSION_NAME", "s"}},
       {"web:arn:r:/t:s"}},
      {"web identity without role", {{"AWS_WEB_IDENTITY_TOKEN_FILE", "/t"}}, {}},
      {"relative container URI wins over the full one",
       {{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/c?x=1"},
        {"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1/c"}},
       {"container:http://169.254.170.2/v2/c?x=1"}},
      {"full URI on the EKS agent",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://169.254.170.23/v1/credentials"}},
       {"container:http://169.254.170.23/v1/credentials"}},
      {"full URI on loopback IPv6",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://[::1]:8080/c"}},
       {"container:http://[::1]:8080/c"}},
      {"full URI over https to any host",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "https://creds.example/c"}},
       {"container:https://creds.example/c"}},
      {"full URI over http to another host",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://192.168.1.1/c"}},
       {}},
      {"full URI over http on the ECS agent's neighbour",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://169.254.170.3/c"}},
       {}},
      {"nothing set", {}, {"metadata"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.env = Environment(c.env);
    // No profile is defined, so Resolve reports nothing found and the later sources get their
    // turn.
    config.profile_name = "default";
    Result<std::vector<CredentialStep>> plan = PlanCredentials(config);
    if (c.want.empty()) {
      EXPECT_FALSE(plan.has_value());
    } else {
      ASSERT_TRUE(plan.has_value()) << plan.error().Message();
      EXPECT_EQ(Describe(*plan), c.want);
    }
  }
}

// Recorded HTTP traffic, served back in order. A request that repeats the
// one before gets the same answer again (retries of a final error).
class ReplayTransport : public Transport {
 public:
  // One request and its answer, put together from several events of the recording.
  struct Exchange {
    std::string method;
    std::string uri;
    std::string request_body;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };

  explicit ReplayTransport(const fs::path& file) {
    simdjson::dom::parser parser;
    simdjson::dom::object root = parser.load(file.string());
    // Events of one exchange share a connection_id but may be mixed with those of others, so they
    // are gathered by ID first.
    std::map<int64_t, Exchange> by_connection;
    // Keeps the order in which requests were made; the map would give them sorted by ID.
    std::vector<int64_t> order;
    for (simdjson::dom::object event : simdjson::dom::array(root["events"])) {
      const int64_t id = event["connection_id"];
      simdjson::dom::object action = event["action"];
      Exchange& x = by_connection[id];
      simdjson::dom::object part;
      if (action["Request"].get(part) == simdjson::SUCCESS) {
        order.push_back(id);
        simdjson::dom::object request = part["request"];
        x.method = Member(request, "method");
        x.uri = Member(request, "uri");
      } else if (action["Response"].get(part) == simdjson::SUCCESS) {
        simdjson::dom::object ok = part["response"]["Ok"];
        x.status = static_cast<int>(int64_t(ok["status"]));
        for (auto [name, values] : simdjson::dom::object(ok["headers"])) {
          // A header may have several values, and each becomes an entry of its own.
          for (simdjson::dom::element v : simdjson::dom::array(values)) x.headers.emplace_back(name, Text(v));
        }
      } else if (action["Data"].get(part) == simdjson::SUCCESS) {
        // A body may arrive in pieces, so the text is appended. The direction tells whether it
        // belongs to the request or the answer.
        const std::string text = Text(part["data"]["Utf8"]);
        (Text(part["direction"]) == "Request" ? x.request_body : x.body) += text;
      }
    }
    // Done only after the last event, because an exchange can still receive data after a later
    // request has begun.
    for (int64_t id : order) exchanges_.push_back(by_connection[id]);
  }

  // The next recorded exchange is tried first, then the one just served. With A and B recorded,
  // the requests A, A, B are all answered: the second A does not match B and gets the first answer
  // again, without moving next_.
  Result<http::Response> Do(const http::Request& request) override {
    const Exchange* x = nullptr;
    if (next_ < exchanges_.size() && Matches(exchanges_[next_], request)) {
      x = &exchanges_[next_++];
    } else if (next_ > 0 && Matches(exchanges_[next_ - 1], request)) {
      x = &exchanges_[next_ - 1];
    } else {
      // Noted as well as failed: a case that wants an error would otherwise pass just because the
      // replay refused a request.
      unexpected.push_back(request.method + " " + request.url);
      return Fail("unexpected request " + request.method + " " + request.url);
    }
    if (x->method == "POST") {
      // Form parameters are compared loosely (one recording was made with
      // another role than its case names): the action.
      const std::string body = request.body.value_or("");
      for (const char* name : {"Action="}) {
        const size_t at = x->request_body.find(name);
        if (at == std::string::npos) continue;
        // Cuts out the parameter up to the next "&": "Action=AssumeRole&RoleArn=x" gives
        // "Action=AssumeRole". Without a "&" the length becomes very large and substr stops at the
        // end of the text.
        const std::string param = x->request_body.substr(at, x->request_body.find('&', at) - at);
        // A mismatch is only noted; the answer is still served, and the test fails when it looks
        // at unexpected.
        if (body.find(param) == std::string::npos) unexpected.push_back("body without " + param);
      }
    }
    http::Response response;
    response.proto = "HTTP/1.1";
    response.status_code = x->status;
    for (const auto& [name, value] : x->headers) response.header.Add(name, value);
    response.body = x->body;
    return response;
  }

  // Shows that no recorded request was left out, which unexpected cannot tell.
  bool AllServed() const { return next_ == exchanges_.size(); }
  std::vector<std::string> unexpected;

 private:
  // The URL must be the same character for character, query included. Headers are not compared.
  static bool Matches(const Exchange& x, const http::Request& r) {
    return x.method == r.method && x.uri == r.url;
  }

  std::vector<Exchange> exchanges_;
  // Index of the first exchange not served yet; the one before it is the last served and may be
  // repeated.
  size_t next_ = 0;
};

// Copies a case's file tree to a temporary directory, pointing the paths the
// files and variables use (/home, /token.jwt) into it.
class CaseTree {
 public:
  explicit CaseTree(const fs::path& source) {
    // The process ID keeps parallel test runs apart. The replay test passes a directory called fs
    // for every case, so its trees share one path and only one may exist at a time.
    root_ = fs::temp_directory_path() /
            ("aws-chain-" + std::to_string(::getpid()) + "-" + source.filename().string());
    // Clears what a run that ended early may have left under the same name.
    fs::remove_all(root_);
    // Created even if the case has no files, because the loop below would throw for a missing
    // directory.
    fs::create_directories(root_ / "home");
    if (fs::exists(source)) fs::copy(source, root_, fs::copy_options::recursive);
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "home")) {
      if (!entry.is_regular_file()) continue;
      std::string text = *ReadFile(entry.path().string());
      Rewrite(text);
      // The stream is a temporary, so the file is written and closed by the end of this statement,
      // before LoadConfig reads it.
      std::ofstream(entry.path(), std::ios::trunc) << text;
    }
  }
  ~CaseTree() { fs::remove_all(root_); }

  void Rewrite(std::string& text) const {
    for (const std::string from : {"/token.jwt"}) {
      // Continues after the inserted path, which itself ends in the text being searched; otherwise
      // the loop would never end. With root "/tmp/x", "/token.jwt" becomes "/tmp/x/token.jwt" and
      // the search goes on at 6 + 10 = 16.
      for (size_t at = 0; (at = text.find(from, at)) != std::string::npos;
           at += root_.string().size() + from.size()) {
        text.replace(at, from.size(), root_.string() + from);
      }
    }
  }
  std::string Home() const { return (root_ / "home").string(); }

 private:
  fs::path root_;
};

// A directory counts as a case if it holds a test-case.json. Sorting makes the order the same on
// every run, since directory iteration promises none.
std::vector<fs::path> ChainCases() {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(Fixtures() / "credentials/chain")) {
    if (entry.is_regular_file() && entry.path().filename() == "test-case.json")
      out.push_back(entry.path().parent_path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ChainReplayTest, RecordedCases) {
  const std::vector<fs::path> cases = ChainCases();
  EXPECT_EQ(cases.size(), 20u);
  for (const fs::path& dir : cases) {
    SCOPED_TRACE(dir.filename().string());
    // The directory above the case tells which provider it was recorded for.
    const bool profile_provider = dir.parent_path().filename() == "profile-provider";
    CaseTree tree(dir / "fs");
    Environment::Variables vars;
    simdjson::dom::parser parser;
    for (auto [name, value] : simdjson::dom::object(parser.load((dir / "env.json").string()))) {
      std::string v = Text(value);
      // The recorded HOME is replaced, so files looked up below it come from the copied tree and
      // not from the machine running the test.
      if (name == "HOME") v = tree.Home();
      tree.Rewrite(v);
      vars[std::string(name)] = v;
    }
    // These cases test the profile on its own; in the default chain keys in
    // the environment would come first.
    if (profile_provider) {
      vars.erase("AWS_ACCESS_KEY_ID");
      vars.erase("AWS_SECRET_ACCESS_KEY");
    }
    Result<Config> config = LoadConfig(Environment(vars));
    ASSERT_TRUE(config.has_value()) << config.error().Message();

    // Held here as well as by the runtime, so the test can still ask for unexpected and AllServed
    // afterwards. Each case starts with a new replay.
    auto replay = std::make_shared<ReplayTransport>(dir / "http-traffic.json");
    TestRuntime t(replay);
    t.now = Clock::from_time_t(1'230'768'000);  // 2009-01-01, before every recorded expiry
    // A named parser, because result and ok point into its memory until the end of the case.
    simdjson::dom::parser case_parser;
    simdjson::dom::object result = case_parser.load((dir / "test-case.json").string())["result"];
    simdjson::dom::object ok;
    const bool want_ok = result["Ok"].get(ok) == simdjson::SUCCESS;

    Result<std::vector<CredentialStep>> plan = PlanCredentials(*config);
    // An error from planning is carried into got, so a case that wants a failure passes whether
    // planning or fetching fails.
    Result<Credentials> got =
        plan ? BuildCredentials(*config, *plan, t.runtime)->Get() : Result<Credentials>(Fail(plan.error()));
    // Checked before the expected errors are accepted, so a wrong request cannot pass for the
    // wanted failure. The front() after << is evaluated only when the check fails, when the list
    // is not empty.
    EXPECT_TRUE(replay->unexpected.empty()) << replay->unexpected.front();
    if (!want_ok) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    // Asked only of successful cases; one that ends in an error may stop before the recording
    // does.
    EXPECT_TRUE(replay->AllServed());
    EXPECT_EQ(got->access_key_id, Member(ok, "access_key_id"));
    EXPECT_EQ(got->secret_access_key, Member(ok, "secret_access_key"));
    EXPECT_EQ(got->session_token, Member(ok, "session_token"));
    EXPECT_EQ(got->account_id, Member(ok, "account_id"));
    int64_t expiry = 0;
    // Both directions are checked: an expected expiry must match to the second, and without one
    // the credentials must have none.
    if (ok["expiry"].get(expiry) == simdjson::SUCCESS) {
      ASSERT_TRUE(got->expires.has_value());
      EXPECT_EQ(Clock::to_time_t(*got->expires), expiry);
    } else {
      EXPECT_FALSE(got->expires.has_value());
    }
  }
}

}  // namespace
}  // namespace platform::aws
