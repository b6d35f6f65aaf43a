/*
 * Checks request signing in two ways: against the files of the AWS test suite, and against
 * requests whose expected text and signatures are written out below. A suite case goes from its
 * folder through ParseHttpText and MakeRequest into Sign. The step functions then recompute the
 * canonical request and the string to sign from the signed request, so a failure shows the stage
 * where the results part. That order matters, because CanonicalRequest takes the headers as they
 * are and X-Amz-Date is there only after Sign. The tests share one fixed time, key pair and
 * default region, which the expected signatures depend on.
 */
#include "platform/aws/sigv4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/aws/sigv4_steps.h"
#include "platform/aws/uri_encode.h"
#include "tests/support/test_support.h"

namespace platform::aws {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The inputs of the AWS test suite that its files do not hold.
constexpr std::string_view kAccessKey = "AKIDEXAMPLE";
constexpr std::string_view kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
constexpr std::string_view kRegion = "us-east-1";
constexpr std::string_view kService = "service";

// sys_days is midnight UTC, so the time zone of the machine does not shift the result. The
// expected signatures contain this time and its date; changing it invalidates them.
Clock::time_point SuiteTime() {
  return std::chrono::sys_days{std::chrono::year{2015} / 8 / 30} + 12h + 36min;  // 20150830T123600Z
}

// An empty token stands for credentials without a session token. The source field keeps its
// default, and Failures relies on that for the wording of one of its messages.
Credentials SuiteCredentials(std::string token = "") {
  Credentials c;
  c.access_key_id = kAccessKey;
  c.secret_access_key = kSecret;
  c.session_token = std::move(token);
  return c;
}

// Without the variable the path is relative, so the tests must run in the directory that holds
// tests/fixtures. A variable that is set but empty is not replaced by the default: the result is
// then the relative path "aws/sigv4".
fs::path SuiteRoot() {
  const char* root = std::getenv("TARNWATCH_TEST_FIXTURES");  // NOLINT(concurrency-mt-unsafe)
  return fs::path(root ? root : "tests/fixtures") / "aws" / "sigv4";
}

// One case of the suite: the folder and the name its files share.
struct SuiteCase {
  // Path of the case below SuiteRoot. It names the test and is the sort key, while base is the
  // last component alone and builds the file names.
  std::string name;  // "get-vanilla", "post-sts-token/post-sts-header-before"
  fs::path dir;
  std::string base;  // "post-sts-header-before"

  // Appends the extension to base: for get-vanilla, ".req" gives get-vanilla/get-vanilla.req. The
  // extension must include its dot.
  std::string File(std::string_view extension) const {
    return testsupport::ReadFile((dir / (base + std::string(extension))).string());
  }
  bool Has(std::string_view extension) const { return fs::exists(dir / (base + std::string(extension))); }
};

// Every folder with a NAME.req, one level of sub-folders included.
std::vector<SuiteCase> SuiteCases() {
  std::vector<SuiteCase> cases;
  std::error_code ec;
  // With the error_code a missing fixture directory gives an empty loop instead of an exception.
  // The list then comes back empty, which HasEveryCase reports.
  for (const fs::directory_entry& entry : fs::directory_iterator(SuiteRoot(), ec)) {
    if (!entry.is_directory()) continue;
    const std::string name = entry.path().filename().string();
    // A folder that holds its own NAME.req is one case and is not searched further. Any other
    // folder is taken as a group whose sub-folders may be cases.
    if (fs::exists(entry.path() / (name + ".req"))) {
      cases.push_back({name, entry.path(), name});
      continue;
    }
    for (const fs::directory_entry& sub : fs::directory_iterator(entry.path(), ec)) {
      const std::string sub_name = sub.path().filename().string();
      if (sub.is_directory() && fs::exists(sub.path() / (sub_name + ".req"))) {
        // The group is part of the name, as in post-sts-token/post-sts-header-before, while base
        // is the sub-folder's name because the files are called after it.
        cases.push_back({fs::path(name).append(sub_name).string(), sub.path(), sub_name});
      }
    }
  }
  // Directory iteration has no specified order. Sorting gives the parameterized tests the same
  // order on each machine.
  std::sort(cases.begin(), cases.end(),
            [](const SuiteCase& a, const SuiteCase& b) { return a.name < b.name; });
  return cases;
}

// A request in the suite's .req or .sreq form: the request line, header lines
// (a line that starts with white space continues the value before it; the
// line break is kept), an empty line and the body.
struct HttpText {
  std::string method;
  std::string target;
  // Values are not trimmed and may contain line breaks, so that the signer itself has to normalize
  // them.
  std::vector<std::pair<std::string, std::string>> headers;  // as written, value after the colon
  // Empty optional when the text ends without an empty line after the headers; an empty string
  // when that line is there but nothing follows it.
  std::optional<std::string> body;
};

// Consumes text from the front, line by line. Lines must end in a bare "\n": a "\r" would stay in
// the line, and the empty line before the body would no longer be empty.
HttpText ParseHttpText(std::string_view text) {
  HttpText out;
  const auto next_line = [&text]() {
    // find returns npos for a last line without a line break; the minimum turns that into the end
    // of the text.
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // Skips the line break as well. At the end of the text end + 1 would be past the size, which
    // remove_prefix does not allow, hence the minimum.
    text.remove_prefix(std::min(end + 1, text.size()));
    return line;
  };
  const std::string_view request_line = next_line();
  // The target lies between the first and the last space, so it may contain spaces itself. "GET
  // /example space/ HTTP/1.1" has them at 3 and 19, which gives the 15 characters "/example
  // space/".
  const size_t first_space = request_line.find(' ');
  const size_t last_space = request_line.rfind(' ');
  out.method = request_line.substr(0, first_space);
  out.target = request_line.substr(first_space + 1, last_space - first_space - 1);
  while (!text.empty()) {
    const std::string_view line = next_line();
    if (line.empty()) {
      // What is left is the body byte for byte, line breaks included, since its hash is part of
      // the signature.
      out.body = std::string(text);
      break;
    }
    // The continuation keeps its leading white space: "My-Header1:value1" followed by "  value2"
    // becomes "value1\n  value2". The check for an earlier header keeps back() from being called
    // on an empty vector.
    if ((line[0] == ' ' || line[0] == '\t') && !out.headers.empty()) {
      out.headers.back().second.append("\n").append(line);
      continue;
    }
    // Splits at the first colon, so a value may contain colons of its own.
    const size_t colon = line.find(':');
    out.headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  return out;
}

// Strips spaces and tabs at both ends only. White space and line breaks inside a folded value
// stay.
std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// The headers of a request as sorted (lower-case name, trimmed value) pairs,
// values of one name in their order.
std::vector<std::pair<std::string, std::string>> HeaderLines(const http::Header& header) {
  // Brings two header collections into a form that can be compared with ==, whatever the case of
  // their names or the order in which different names were added.
  std::vector<std::pair<std::string, std::string>> lines;
  for (const http::Header::Entry& entry : header) {
    std::string name = entry.name;
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char can hold.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const std::string& value : entry.values) lines.emplace_back(name, Trim(value));
  }
  // Compares names only and has to be stable: the order of several values of one name is part of
  // what is signed, and sorting by value too would hide a swapped pair.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return lines;
}

// The value of a line "name:value" of a canonical request, or "".
std::string CanonicalHeader(std::string_view creq, std::string_view name) {
  // The leading "\n" ties the match to the start of a line, so "host" does not match inside
  // "x-host:". A header always has a line break before it, because the method, URI and query lines
  // come first.
  const std::string prefix = "\n" + std::string(name) + ":";
  const size_t at = creq.find(prefix);
  // An absent header and one with an empty value both give "". Callers here use that as "no
  // token".
  if (at == std::string_view::npos) return "";
  const size_t start = at + prefix.size();
  return std::string(creq.substr(start, creq.find('\n', start) - start));
}

// Builds an https request from the parsed text. With host_from_url the Host header is left out and
// its value appears only in the URL, so Sign has to derive host itself; otherwise the request
// carries it in both places.
http::Request MakeRequest(const HttpText& text, bool host_from_url) {
  http::Request request;
  request.method = text.method;
  std::string host;
  for (const auto& [name, value] : text.headers) {
    if (http::CanonicalHeaderKey(name) == "Host") {
      host = Trim(value);
      if (host_from_url) continue;
    }
    // The value goes in as written, with its outer spaces and folds, to exercise the signer's
    // normalization.
    request.header.Add(name, value);
  }
  request.url = "https://" + host + text.target;
  request.body = text.body;
  return request;
}

// Carries the SuiteCase parameter; it needs no set-up because each test reads its own files.
class Suite : public ::testing::TestWithParam<SuiteCase> {};

// Compares the stages in the order they depend on each other: .creq for the canonical request,
// .sts for the string to sign, .authz for the Authorization header and .sreq for the complete
// signed request.
TEST_P(Suite, SignsAsTheSuite) {
  const SuiteCase& c = GetParam();
  const HttpText req = ParseHttpText(c.File(".req"));
  const std::string creq = c.File(".creq");
  const std::string sts = c.File(".sts");
  const std::string authz = c.File(".authz");

  // The session token comes with the credentials when the request does not
  // carry it already (get-vanilla-with-session-token); a request that carries
  // it (post-sts-header-before) is signed both as it is and with the token in
  // the credentials as well.
  std::string header_token;
  for (const auto& [name, value] : req.headers) {
    if (http::CanonicalHeaderKey(name) == "X-Amz-Security-Token") header_token = Trim(value);
  }
  std::vector<std::string> tokens;
  if (header_token.empty()) {
    // The expected canonical request tells whether the case signs a token. Without that line the
    // result is "", and the credentials get no token.
    tokens.push_back(CanonicalHeader(creq, "x-amz-security-token"));
  } else {
    // Both runs are checked against the same files: a token in the credentials that equals the one
    // in the header must replace it, not add a second value.
    tokens = {"", header_token};
  }

  // Either source of host has to lead to the same canonical request and signature.
  for (const bool host_from_url : {false, true}) {
    for (const std::string& token : tokens) {
      SCOPED_TRACE(testing::Message() << "host from " << (host_from_url ? "URL" : "Host header") << ", token "
                                      << (token.empty() ? "none" : "in the credentials"));
      http::Request request = MakeRequest(req, host_from_url);
      ASSERT_FALSE(Sign(request, SuiteCredentials(token), kRegion, kService, SuiteTime()).Failed());

      // Can be computed after signing because Authorization is left out of the canonical request;
      // the other headers are those that Sign covered. The ASSERT below leaves the test on an
      // error, before the result is dereferenced.
      const Result<std::string> canonical = sigv4::CanonicalRequest(request);
      ASSERT_TRUE(canonical) << canonical.error().Message();
      EXPECT_EQ(*canonical, creq);
      // Hashes the canonical request just computed, not the one in the file, so a difference in
      // .creq shows up again in .sts.
      const Result<std::string> string_to_sign = sigv4::StringToSign(
          "20150830T123600Z", sigv4::CredentialScope("20150830", kRegion, kService), *canonical);
      ASSERT_TRUE(string_to_sign);
      EXPECT_EQ(*string_to_sign, sts);
      EXPECT_EQ(request.header.Get("Authorization"), authz);
      // Get alone would not reveal a second Authorization value.
      EXPECT_EQ(request.header.Values("Authorization").size(), 1U);

      // The signed request as the suite writes it. Its .sreq of
      // get-vanilla-with-session-token carries a wrong signature (see
      // PROVENANCE.md); post-sts-header-after adds the token after signing.
      if (c.base == "get-vanilla-with-session-token") continue;
      const HttpText sreq = ParseHttpText(c.File(".sreq"));
      http::Header expected;
      for (const auto& [name, value] : sreq.headers) {
        // In this variant the request never had a Host header, so the expected headers must not
        // have one either.
        if (host_from_url && http::CanonicalHeaderKey(name) == "Host") continue;
        expected.Add(name, value);
      }
      // When the expected request has a token that the signed one lacks, the token is added to a
      // copy before comparing. The Authorization in that copy was still computed without it.
      if (!expected.Has("X-Amz-Security-Token") || request.header.Has("X-Amz-Security-Token")) {
        EXPECT_EQ(HeaderLines(request.header), HeaderLines(expected));
      } else {
        http::Request after = request;
        after.header.Add("X-Amz-Security-Token", expected.Get("X-Amz-Security-Token"));
        EXPECT_EQ(HeaderLines(after.header), HeaderLines(expected));
      }
      // An absent body and an empty one count as equal here, since the parser tells them apart
      // only by the empty line after the headers.
      EXPECT_EQ(request.body.value_or(""), sreq.body.value_or(""));
    }
  }
}

// googletest accepts only letters, digits and underscores here, so
// "post-sts-token/post-sts-header-before" becomes "post_sts_token_post_sts_header_before". Names
// must stay unique: two cases that differ only in punctuation would collide.
std::string CaseName(const ::testing::TestParamInfo<SuiteCase>& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

// googletest calls SuiteCases while it registers the tests, before any of them runs, so the
// fixture variable must be set in the environment by then.
INSTANTIATE_TEST_SUITE_P(Sigv4, Suite, ::testing::ValuesIn(SuiteCases()), CaseName);

// Without fixtures the parameterized suite has no tests that could fail, so the count is checked
// here: 18 folders with one case and one folder with two make 20.
TEST(Sigv4Suite, HasEveryCase) {
  // 19 folders, post-sts-token with two cases.
  EXPECT_EQ(SuiteCases().size(), 20U) << SuiteRoot();
}

// post-sts-header-after shows a token added after signing, which only some
// services accept. Sign always signs the token: with it in the credentials,
// that request is signed as post-sts-header-before.
TEST(Sigv4Suite, TokenIsAlwaysSigned) {
  const fs::path dir = SuiteRoot() / "post-sts-token";
  const HttpText after = ParseHttpText(
      testsupport::ReadFile((dir / "post-sts-header-after/post-sts-header-after.req").string()));
  // Read from the canonical request of the other case, where the value is already trimmed.
  const std::string token = CanonicalHeader(
      testsupport::ReadFile((dir / "post-sts-header-before/post-sts-header-before.creq").string()),
      "x-amz-security-token");
  ASSERT_FALSE(token.empty());
  // The Host header stays in the request. Apart from the token, which Sign adds from the
  // credentials, the input is that of post-sts-header-before, so the whole Authorization value
  // must be equal.
  http::Request request = MakeRequest(after, false);
  ASSERT_FALSE(Sign(request, SuiteCredentials(token), kRegion, kService, SuiteTime()).Failed());
  EXPECT_EQ(request.header.Get("Authorization"),
            testsupport::ReadFile((dir / "post-sts-header-before/post-sts-header-before.authz").string()));
  EXPECT_EQ(request.header.Get("X-Amz-Security-Token"), token);
}

// ---------------------------------------------------------------------------
// Cases of our own. The expected canonical requests and signatures were
// computed with botocore 1.43.11 (SigV4Auth) from the same inputs.

struct OwnCase {
  // Shown by SCOPED_TRACE when a check of this case fails.
  const char* what;
  const char* method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Goes into the credentials, not into headers; "" means no session token.
  std::string token;
  std::string service;
  std::string canonical;
  std::string authorization;
};

// Signs each request at the suite's time, then checks the canonical request as well as the
// signature: a wrong signature alone would not tell which part of the input differed.
TEST(Sign, OwnCases) {
  // Already form-encoded, with ":" as "%3A". The EC2 case below expects the SHA-256 of exactly
  // these bytes, and FormBodyFromEncodeForm builds the same body from its parameters.
  const std::string ec2_body =
      "Action=DescribeInstances&Filter.1.Name=tag%3Aaws%3Aautoscaling%3AgroupName&Filter.1.Value.1=web"
      "&MaxResults=1000&Version=2016-11-15";
  const std::string token = "AQoDYXdzEPT//////////wEXAMPLE+token=";
  // SHA-256 of zero bytes, the last line of the canonical request for the cases without a body.
  const std::string empty_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string prefix = "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/";
  // "GET\n/\n\n" at the start of an expected text is the method, the path and an empty query. The
  // two IPv6 cases share a signature because both hosts become [2001:db8::1]:8080. In the last
  // case "/a/./b/../c//d%41/" is first reduced to "/a/c/d%41/"; then the "%" is encoded itself,
  // which gives "d%2541".
  const OwnCase cases[] = {
      {"host with a port that is not the default",
       "GET",
       "http://example.amazonaws.com:8080/",
       {},
       {},
       "",
       "service",
       "GET\n/\n\nhost:example.amazonaws.com:8080\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n" +
           empty_hash,
       prefix + "service/aws4_request, SignedHeaders=host;x-amz-date, "
                "Signature=deb1c41e2d1db9d99891d2c51ade16eb7c54a1df3cb055dc274bc8a854d23cbe"},
      {"https on 443: no port",
       "GET",
       "https://example.amazonaws.com:443/",
       {},
       {},
       "",
       "service",
       "GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n" + empty_hash,
       prefix + "service/aws4_request, SignedHeaders=host;x-amz-date, "
                "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"http on 443: the port is written",
       "GET",
       "http://example.amazonaws.com:443/",
       {},
       {},
       "",
       "service",
       "GET\n/\n\nhost:example.amazonaws.com:443\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n" +
           empty_hash,
       prefix + "service/aws4_request, SignedHeaders=host;x-amz-date, "
                "Signature=fd5a2ac302647754a4f7a0b30d8871340c1101a19642ebba6ef8c5e72d4a0253"},
      {"IPv6 literal",
       "GET",
       "http://[2001:db8::1]:8080/",
       {},
       {},
       "",
       "service",
       "GET\n/\n\nhost:[2001:db8::1]:8080\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n" + empty_hash,
       prefix + "service/aws4_request, SignedHeaders=host;x-amz-date, "
                "Signature=6dd1cd05bdc9c25666bee634e8a11ba63b306b61ddec5692d8ca496682d19219"},
      {"IPv6 literal in a longer form, as libcurl shortens it",
       "GET",
       "http://[2001:DB8:0:0:0:0:0:1]:8080/",
       {},
       {},
       "",
       "service",
       "GET\n/\n\nhost:[2001:db8::1]:8080\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n" + empty_hash,
       prefix + "service/aws4_request, SignedHeaders=host;x-amz-date, "
                "Signature=6dd1cd05bdc9c25666bee634e8a11ba63b306b61ddec5692d8ca496682d19219"},
      {"session token",
       "GET",
       "https://example.amazonaws.com/",
       {},
       {},
       token,
       "service",
       "GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\nx-amz-security-token:" + token +
           "\n\nhost;x-amz-date;x-amz-security-token\n" + empty_hash,
       prefix + "service/aws4_request, SignedHeaders=host;x-amz-date;x-amz-security-token, "
                "Signature=0edcd432445b4c12d84844db1dcf22ea6161713a3001eef5e8324e58891a776d"},
      {"EC2 DescribeInstances form body",
       "POST",
       "https://ec2.us-east-1.amazonaws.com/",
       {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}},
       ec2_body,
       token,
       "ec2",
       "POST\n/\n\ncontent-type:application/x-www-form-urlencoded; charset=utf-8\n"
       "host:ec2.us-east-1.amazonaws.com\nx-amz-date:20150830T123600Z\nx-amz-security-token:" +
           token +
           "\n\ncontent-type;host;x-amz-date;x-amz-security-token\n"
           "ab7a4142bd4b14a89be92fd5f14383b42e395d6a5397173a01cc2cd383978a50",
       prefix + "ec2/aws4_request, SignedHeaders=content-type;host;x-amz-date;x-amz-security-token, "
                "Signature=60cff58c1e5070c7a9c637b7b1207cc0fb50c8ba78feff47096fc2209ab058ab"},
      {"path with dot segments, an empty segment and an escape",
       "GET",
       "https://example.amazonaws.com/a/./b/../c//d%41/",
       {},
       {},
       "",
       "service",
       "GET\n/a/c/d%2541/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n" +
           empty_hash,
       prefix + "service/aws4_request, SignedHeaders=host;x-amz-date, "
                "Signature=8a630aae37984983a1041d92554e966640cd7854e54f6300b856c6bb792b0df1"},
  };
  for (const OwnCase& c : cases) {
    SCOPED_TRACE(c.what);
    http::Request request;
    request.method = c.method;
    request.url = c.url;
    for (const auto& [name, value] : c.headers) request.header.Add(name, value);
    request.body = c.body;
    ASSERT_FALSE(Sign(request, SuiteCredentials(c.token), kRegion, c.service, SuiteTime()).Failed());
    const Result<std::string> canonical = sigv4::CanonicalRequest(request);
    ASSERT_TRUE(canonical);
    EXPECT_EQ(*canonical, c.canonical);
    EXPECT_EQ(request.header.Get("Authorization"), c.authorization);
    EXPECT_EQ(request.header.Get("X-Amz-Date"), "20150830T123600Z");
    // For a case without a token this expects "", so Sign must not have set a token of its own.
    EXPECT_EQ(request.header.Get("X-Amz-Security-Token"), c.token);
  }
}

// The same request as the EC2 case of OwnCases, with the body built by EncodeForm. The signature
// covers the body's hash, so it matches only if the encoder yields exactly the bytes written
// there, for example "tag%3Aaws%3Aautoscaling%3AgroupName".
TEST(Sign, FormBodyFromEncodeForm) {
  const std::vector<std::pair<std::string, std::string>> params = {
      {"Action", "DescribeInstances"}, {"Filter.1.Name", "tag:aws:autoscaling:groupName"},
      {"Filter.1.Value.1", "web"},     {"MaxResults", "1000"},
      {"Version", "2016-11-15"},
  };
  http::Request request;
  request.method = "POST";
  request.url = "https://ec2.us-east-1.amazonaws.com/";
  request.header.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  request.body = EncodeForm(params);
  ASSERT_FALSE(
      Sign(request, SuiteCredentials("AQoDYXdzEPT//////////wEXAMPLE+token="), kRegion, "ec2", SuiteTime())
          .Failed());
  EXPECT_EQ(request.header.Get("Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/ec2/aws4_request, "
            "SignedHeaders=content-type;host;x-amz-date;x-amz-security-token, "
            "Signature=60cff58c1e5070c7a9c637b7b1207cc0fb50c8ba78feff47096fc2209ab058ab");
}

TEST(Sign, StepsGiveTheSignature) {
  // get-vanilla, step by step.
  const Result<sigv4::SigningKey> key = sigv4::DeriveSigningKey(kSecret, "20150830", kRegion, kService);
  ASSERT_TRUE(key);
  // Algorithm, time, scope and the hash of the canonical request, with no line break at the end;
  // an extra one would change the signature.
  const std::string sts =
      "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
      "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63";
  // The same signature as that of the https request on port 443 in OwnCases: the default port is
  // dropped, so both have the same canonical request.
  EXPECT_EQ(sigv4::Signature(*key, sts).value(),
            "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
  EXPECT_EQ(sigv4::HexSha256("Param1=value1").value(),
            "9095672bbd1f56dfc5b65f3e153adc8731a4a654192329106275f4c7b24d0b6e");
  EXPECT_EQ(sigv4::CredentialScope("20150830", "eu-west-3", "ec2"), "20150830/eu-west-3/ec2/aws4_request");
}

TEST(Sign, Timestamp) {
  EXPECT_EQ(sigv4::MakeTimestamp(SuiteTime()).DateTime(), "20150830T123600Z");
  EXPECT_EQ(sigv4::MakeTimestamp(SuiteTime()).Date(), "20150830");
  // The last millisecond of a leap day. The fraction has to be cut off: rounding up would give
  // 20240301T000000Z and with it another date in the scope.
  const Clock::time_point t =
      std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} + 23h + 59min + 59s + 999ms;
  EXPECT_EQ(sigv4::MakeTimestamp(t).DateTime(), "20240229T235959Z");
  // A default time_point is the epoch; it shows that month, day and time are padded with zeros.
  EXPECT_EQ(sigv4::MakeTimestamp(Clock::time_point{}).DateTime(), "19700101T000000Z");
}

TEST(Sign, UrlHost) {
  // Expected hosts follow what libcurl sends, not the text of the URL. User info, path, query and
  // fragment are dropped and the case of a name is kept. A port is left out only if it is the
  // default of its own scheme, so 443 stays for http and 80 for https. In "127.1" the last number
  // fills the remaining three bytes, which gives 127.0.0.1.
  const std::pair<const char*, const char*> cases[] = {
      {"https://ec2.us-east-1.amazonaws.com/", "ec2.us-east-1.amazonaws.com"},
      {"https://h:443/", "h"},
      {"http://h:80", "h"},
      {"http://h:443/", "h:443"},
      {"https://h:80/", "h:80"},
      {"http://h:08080/", "h:8080"},  // libcurl writes the port as a number
      {"http://h:/", "h"},            // an empty port is the default
      {"HTTPS://Example.COM:8443/x?y#z", "Example.COM:8443"},
      {"http://user:pw@h:81/", "h:81"},
      {"http://h?x=1", "h"},
      {"http://[::1]/", "[::1]"},
      {"https://[::1]:443/", "[::1]"},
      {"http://[0:0:0:0:0:0:0:1]:80/", "[::1]"},
      {"http://[fe80::1%25eth0]:8080/", "[fe80::1]:8080"},   // the zone id is not sent
      {"http://[::FFFF:127.0.0.1]/", "[::FFFF:127.0.0.1]"},  // not shorter in the normal form
      {"http://[fd00:ec2::254]/latest/api/token", "[fd00:ec2::254]"},
      {"http://127.1/", "127.0.0.1"},
      {"http://169.254.169.254/latest", "169.254.169.254"},
      {"http://1e100.net/", "1e100.net"},
  };
  for (const auto& [url, host] : cases) {
    const Result<std::string> got = sigv4::UrlHost(url);
    ASSERT_TRUE(got) << url << ": " << got.error().Message();
    EXPECT_EQ(*got, host) << url;
  }
}

TEST(Sign, HostHeaderWins) {
  http::Request request;
  request.url = "https://10.0.0.1:8443/";
  request.header.Set("Host", "ec2.us-east-1.amazonaws.com");
  ASSERT_FALSE(Sign(request, SuiteCredentials(), kRegion, kService, SuiteTime()).Failed());
  EXPECT_EQ(CanonicalHeader(sigv4::CanonicalRequest(request).value(), "host"), "ec2.us-east-1.amazonaws.com");
}

TEST(Sign, CanonicalHeaders) {
  http::Request request;
  request.url = "https://example.amazonaws.com/";
  // Two values of one name become one line: each is trimmed, inner runs of spaces and tabs shrink
  // to one space, and a comma joins them in the order added. " a " and "b   \t c" give "a,b c".
  request.header.Add("My-Header1", " a ");
  request.header.Add("My-Header1", "b   \t c");
  request.header.Add("My-Header2",
                     "value1   value2      value3");  // a folded value after RFC 9112's unfolding
  // An empty value is signed too and leaves the line "x-empty:".
  request.header.Add("X-Empty", "");
  // This header and the next three must be missing from both the canonical headers and the list of
  // signed names. Content-Length, added after them, is not an exception and is signed.
  request.header.Add("User-Agent", "tarnwatch/1.0");
  request.header.Add("Expect", "100-continue");
  request.header.Add("X-Amzn-Trace-Id", "Root=1-5759e988-bd862e3fe1be46a994272793");
  request.header.Add("Authorization", "left by an earlier signature");
  request.header.Add("Content-Length", "0");
  ASSERT_FALSE(Sign(request, SuiteCredentials(), kRegion, kService, SuiteTime()).Failed());
  // No method was set on the request, and the canonical request still starts with GET.
  EXPECT_EQ(sigv4::CanonicalRequest(request).value(),
            "GET\n/\n\n"
            "content-length:0\nhost:example.amazonaws.com\nmy-header1:a,b c\n"
            "my-header2:value1 value2 value3\nx-amz-date:20150830T123600Z\nx-empty:\n\n"
            "content-length;host;my-header1;my-header2;x-amz-date;x-empty\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sigv4::SignedHeaders(request), "content-length;host;my-header1;my-header2;x-amz-date;x-empty");
}

// Checks sorting and completeness with 42 signed headers: 40 added here, plus host and x-amz-date.
TEST(Sign, ManyHeaders) {
  http::Request request;
  request.url = "https://example.amazonaws.com/";
  std::string expected_names = "host;x-amz-date";
  // Added in descending order, so the signer has to sort. Numbers from 100 to 139 all have three
  // digits, which makes alphabetical order the same as numeric order.
  for (int i = 39; i >= 0; --i) request.header.Add("X-H-" + std::to_string(100 + i), std::to_string(i));
  for (int i = 0; i < 40; ++i) expected_names += ";x-h-" + std::to_string(100 + i);
  ASSERT_FALSE(Sign(request, SuiteCredentials(), kRegion, kService, SuiteTime()).Failed());
  EXPECT_EQ(sigv4::SignedHeaders(request), expected_names);
  const std::string canonical = sigv4::CanonicalRequest(request).value();
  // Checks the start of the sorted run; the next check covers its end together with the full list
  // of names.
  EXPECT_NE(canonical.find("\nx-amz-date:20150830T123600Z\nx-h-100:0\nx-h-101:1\n"), std::string::npos)
      << canonical;
  EXPECT_NE(canonical.find("\nx-h-139:39\n\n" + expected_names + "\n"), std::string::npos) << canonical;
}

// Each thread keeps its own OpenSSL contexts and signing key.
TEST(Sign, FromManyThreads) {
  // Derives token, secret, region and time from i alone, so the same i must give the same
  // signature on any thread. It uses EXPECT_FALSE because the ASSERT macros return without a value
  // and do not compile in a lambda that returns a string.
  const auto sign = [](int i) {
    http::Request request;
    request.method = "POST";
    request.url = "https://ec2.us-east-1.amazonaws.com/";
    request.body = "Action=DescribeInstances&Version=2016-11-15";
    Credentials credentials = SuiteCredentials("token-" + std::to_string(i % 3));
    credentials.secret_access_key += std::to_string(i % 5);
    const std::string region = i % 2 == 0 ? "us-east-1" : "eu-west-1";
    EXPECT_FALSE(Sign(request, credentials, region, "ec2", SuiteTime() + std::chrono::hours(i % 7)).Failed());
    return std::string(request.header.Get("Authorization"));
  };
  // 210 is 2 * 3 * 5 * 7, the product of the moduli in the lambda, so each i from 0 to 209 is a
  // different combination of region, token, secret and hour.
  constexpr int kVariants = 210;
  std::vector<std::string> expected;
  expected.reserve(kVariants);
  // The reference values are computed on this thread before the others start; after that the
  // vector is only read and needs no lock.
  for (int i = 0; i < kVariants; ++i) expected.push_back(sign(i));
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  std::atomic<int> mismatches{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        // Even threads take the even variants and odd threads the odd ones, so threads work on the
        // same inputs at the same time. A step of 2 always changes i % 5 and with it the secret,
        // so a thread needs another signing key on each call.
        for (int i = t; i < kVariants; i += 2) {
          if (sign(i) != expected[static_cast<size_t>(i)]) mismatches.fetch_add(1);
        }
      }
    });
  }
  // All threads must have ended before the counter is read, and before the locals they refer to go
  // out of scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Takes the query line from canonical requests that were never passed to Sign; CanonicalRequest
// does not need X-Amz-Date.
TEST(Sign, CanonicalQuery) {
  // Parameters are decoded, encoded again and sorted by name, then by value. In the fourth case
  // "c" gains its "=", the empty part between "&&" is dropped, "+" becomes "%20" and "%3d" becomes
  // "%3D". The last case shows that names are compared on their own: in the joined text "Param-3="
  // would come before "Param=", because "-" sorts before "=".
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/", ""},
      {"https://h/?", ""},
      {"https://h/?b=2&a=1&a=0", "a=0&a=1&b=2"},
      {"https://h/?c&d=&&e=x+y%20z%3d", "c=&d=&e=x%20y%20z%3D"},
      {"https://h/?a%7e=%7E&%41=1", "A=1&a~=~"},
      {"https://h/?k=%zz%4", "k=%25zz%254"},  // a "%" without two hex digits stands for itself
      {"https://h/?k=:/?@", "k=%3A%2F%3F%40"},
      {"https://h/?k=v#fragment", "k=v"},
      {"https://h/?Param-3=Value3&Param=Value2&%E1%88%B4=Value1",
       "%E1%88%B4=Value1&Param=Value2&Param-3=Value3"},
  };
  for (const auto& [url, query] : cases) {
    http::Request request;
    request.url = url;
    const std::string canonical = sigv4::CanonicalRequest(request).value();
    // The query is the third line. For "GET\n/\n\nhost:h" the line breaks are at 3, 5 and 6, so
    // the length is 6 - 5 - 1 = 0, an empty query.
    const size_t first = canonical.find('\n');
    const size_t second = canonical.find('\n', first + 1);
    const size_t third = canonical.find('\n', second + 1);
    EXPECT_EQ(canonical.substr(second + 1, third - second - 1), query) << url;
  }
}

TEST(Sign, CanonicalUri) {
  // A path loses its dot segments and repeated slashes but keeps a slash at the end: "/a/b/.."
  // becomes "/a/", and ".." at the root has no effect. What is left is encoded once more, so "%20"
  // turns into "%2520". A null expected value marks a URL that must be refused.
  const std::pair<const char*, const char*> cases[] = {
      {"https://h", "/"},
      {"https://h/", "/"},
      {"https://h//", "/"},
      {"https://h/a/b", "/a/b"},
      {"https://h/a/b/", "/a/b/"},
      {"https://h/a/./b", "/a/b"},
      {"https://h/a/b/..", "/a/"},
      {"https://h/a/b/../..", "/"},
      {"https://h/../a", "/a"},
      {"https://h/a%20b/%2F", "/a%2520b/%252F"},  // encoded twice
      {"https://h/a b", nullptr},                 // not a URL libcurl takes
      {"https://h/ex:a@mple", "/ex%3Aa%40mple"},
  };
  for (const auto& [url, uri] : cases) {
    http::Request request;
    request.url = url;
    const Result<std::string> canonical = sigv4::CanonicalRequest(request);
    if (uri == nullptr) {
      EXPECT_FALSE(canonical) << url;
      continue;
    }
    ASSERT_TRUE(canonical) << url;
    const size_t first = canonical->find('\n');
    // The URI is the second line of the canonical request, between the first and the second line
    // break.
    EXPECT_EQ(canonical->substr(first + 1, canonical->find('\n', first + 1) - first - 1), uri) << url;
  }
}

// Signs one copy twice, with another token and an hour between, and the other copy once with the
// final inputs. Equal headers mean that nothing of the first signature stayed behind or entered
// the second one.
TEST(Sign, SigningAgainReplacesTheHeaders) {
  http::Request once;
  once.method = "POST";
  once.url = "https://sts.amazonaws.com/";
  once.body = "Action=GetCallerIdentity&Version=2011-06-15";
  // Copied before any signing, so both requests start with the same method, URL and body and
  // without headers.
  http::Request twice = once;
  ASSERT_FALSE(Sign(twice, SuiteCredentials("old-token"), kRegion, "sts", SuiteTime()).Failed());
  ASSERT_FALSE(Sign(twice, SuiteCredentials("new-token"), kRegion, "sts", SuiteTime() + 1h).Failed());
  ASSERT_FALSE(Sign(once, SuiteCredentials("new-token"), kRegion, "sts", SuiteTime() + 1h).Failed());
  EXPECT_EQ(HeaderLines(twice.header), HeaderLines(once.header));
  EXPECT_EQ(twice.header.Values("Authorization").size(), 1U);
  EXPECT_EQ(twice.header.Get("X-Amz-Date"), "20150830T133600Z");
  EXPECT_EQ(twice.header.Get("X-Amz-Security-Token"), "new-token");
}

TEST(Sign, KeyDependsOnEverything) {
  // A thread keeps the last signing key; another secret, day, region or
  // service must not get it.
  const auto authorization = [](std::string secret, std::string_view region, std::string_view service,
                                Clock::time_point time) {
    http::Request request;
    request.url = "https://example.amazonaws.com/";
    request.header.Set("Host", "example.amazonaws.com");
    Credentials credentials = SuiteCredentials();
    credentials.secret_access_key = std::move(secret);
    EXPECT_FALSE(Sign(request, credentials, region, service, time).Failed());
    return std::string(request.header.Get("Authorization"));
  };
  const std::string vanilla =
      "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
      "SignedHeaders=host;x-amz-date, "
      "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31";
  // Going from this secret to another and back makes the thread replace its kept key twice. The
  // string to sign is the same in all three calls, so only the key can make the signature differ.
  EXPECT_EQ(authorization(std::string(kSecret), kRegion, kService, SuiteTime()), vanilla);
  EXPECT_NE(authorization("another secret", kRegion, kService, SuiteTime()), vanilla);
  EXPECT_EQ(authorization(std::string(kSecret), kRegion, kService, SuiteTime()), vanilla);
  // The signature is the hex text after the last "=" of the header.
  const std::string signature_of_vanilla = vanilla.substr(vanilla.rfind('=') + 1);
  // The scope in the header already differs for these inputs, so comparing whole headers would
  // prove nothing; the search is for the signature alone.
  for (const std::string& other :
       {authorization(std::string(kSecret), "us-west-2", kService, SuiteTime()),
        authorization(std::string(kSecret), kRegion, "ec2", SuiteTime()),
        authorization(std::string(kSecret), kRegion, kService, SuiteTime() + 24h)}) {
    EXPECT_EQ(other.find(signature_of_vanilla), std::string::npos) << other;
  }
  // After three other scopes the first inputs must lead to the first signature again.
  EXPECT_EQ(authorization(std::string(kSecret), kRegion, kService, SuiteTime()), vanilla);
}

TEST(Sign, Failures) {
  const std::string secret(kSecret);
  http::Request request;
  request.url = "https://example.amazonaws.com/";

  Credentials no_key = SuiteCredentials();
  no_key.access_key_id.clear();
  // The source is named in the message. The case without a secret below leaves it unset, and its
  // message has no "from" part.
  no_key.source = "environment";
  Error err = Sign(request, no_key, kRegion, kService, SuiteTime());
  ASSERT_TRUE(err.Failed());
  EXPECT_EQ(err.Message(), "cannot sign the request: the credentials from environment have no access key id");

  Credentials no_secret = SuiteCredentials();
  no_secret.secret_access_key.clear();
  err = Sign(request, no_secret, kRegion, kService, SuiteTime());
  ASSERT_TRUE(err.Failed());
  EXPECT_EQ(err.Message(), "cannot sign the request: the credentials have no secret access key");
  // Holds after both failed calls: the credentials are checked before any header is set.
  EXPECT_TRUE(request.header.empty()) << "a request that cannot be signed is left as it was";

  // Covers missing or unsupported schemes, empty hosts, ports that are not numbers from 0 to
  // 65535, spaces and control characters, broken IPv6 brackets, and host names with non-ASCII
  // bytes or percent escapes.
  const char* bad_urls[] = {
      "",
      "example.amazonaws.com/",
      "ftp://example.amazonaws.com/",
      "https://",
      "https:///path",
      "https://:443/",
      "https://h:99999/",
      "https://h:8a/",
      "https://h:-1/",
      "https://a b/",
      "https://h/\n",
      "https://[::1/",
      "https://[zz::1]/",
      "https://[::1]x/",
      "https://ex\xc3\xa4mple.com/",
      "https://h%41/",
  };
  for (const char* url : bad_urls) {
    request.url = url;
    err = Sign(request, SuiteCredentials(), kRegion, kService, SuiteTime());
    ASSERT_TRUE(err.Failed()) << url;
    EXPECT_NE(err.Message().find("cannot sign a request for URL"), std::string::npos) << err.Message();
    // Valid credentials are in use here, so the secret could get into the message; this checks
    // that it does not.
    EXPECT_EQ(err.Message().find(secret), std::string::npos);
    // The same request object is used for each URL, so a header set by any failed call would show
    // up here.
    EXPECT_TRUE(request.header.empty());
  }
  // A password in the URL is not repeated.
  request.url = "https://user:pa55word@h:99999/";
  err = Sign(request, SuiteCredentials(), kRegion, kService, SuiteTime());
  ASSERT_TRUE(err.Failed());
  // The user info before the "@" is replaced as a whole, user name included, while host and port
  // stay readable for finding the mistake.
  EXPECT_EQ(err.Message(), "cannot sign a request for URL \"https://xxxxx@h:99999/\": invalid port");
}

}  // namespace
}  // namespace platform::aws
