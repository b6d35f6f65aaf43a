/*
 * Checks the EC2 client at three levels: the encoded form body, the parsed answer, and a whole
 * call through a scripted transport. The encoder and parser tests work on strings and fixture
 * files alone. The client tests build a setup with fixed credentials and a local endpoint, queue
 * the answers, and then look at the recorded requests or at the error text. Much of the checking
 * is about std::optional, since an absent member and an empty one must give different results.
 */
#include "platform/aws/ec2.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdlib>
#include <filesystem>

#include "platform/aws/sigv4.h"
#include "platform/aws/test_transport.h"
#include "platform/base/file.h"

namespace platform::aws::ec2 {
namespace {

namespace fs = std::filesystem;

// Without the variable the path is relative, so the tests then have to run from a directory that
// contains tests/fixtures.
std::string Fixture(const std::string& name) {
  const char* dir =
      std::getenv("TARNWATCH_TEST_FIXTURES");  // NOLINT(concurrency-mt-unsafe): tests only read it
  return *ReadFile((fs::path(dir != nullptr ? dir : "tests/fixtures") / "aws/ec2" / name).string());
}

TEST(Ec2RequestTest, EncodesEveryReservedCharacter) {
  struct Case {
    DescribeInstancesInput input;
    std::string want;
  };
  // The expected strings fix the order of the parameters as well as the escaping. In the second
  // case a space becomes %20 rather than "+", and "ü" becomes its two UTF-8 bytes, %C3%BC, while
  // "~", "_", "." and "-" stay as they are. In the third, filter "b" has no values and so sends
  // only its name.
  const std::vector<Case> cases = {
      {{}, "Action=DescribeInstances&Version=2016-11-15"},
      {{{{"tag:aws:autoscaling:groupName", {"web", "api prod", "a/b=c+d", "zürich~_.-"}}},
        1000,
        std::nullopt},
       "Action=DescribeInstances&Version=2016-11-15&Filter.1.Name=tag%3Aaws%3Aautoscaling%3AgroupName"
       "&Filter.1.Value.1=web&Filter.1.Value.2=api%20prod&Filter.1.Value.3=a%2Fb%3Dc%2Bd"
       "&Filter.1.Value.4=z%C3%BCrich~_.-&MaxResults=1000"},
      {{{{"a", {"1"}}, {"b", {}}}, std::nullopt, "eyJ2IjoxfQ+/=="},
       "Action=DescribeInstances&Version=2016-11-15&Filter.1.Name=a&Filter.1.Value.1=1&Filter.2.Name=b"
       "&NextToken=eyJ2IjoxfQ%2B%2F%3D%3D"},
      // An empty token is still a token when the caller gives one.
      {{{}, std::nullopt, ""}, "Action=DescribeInstances&Version=2016-11-15&NextToken="},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeDescribeInstances(c.input), c.want);
}

// A missing key makes get() fail and gives nullopt, while an empty JSON string gives "". This
// mirrors how the parser treats XML elements, so the two sides can be compared directly.
std::optional<std::string> Str(simdjson::dom::object o, std::string_view key) {
  std::string_view v;
  if (o[key].get(v) != simdjson::SUCCESS) return std::nullopt;
  return std::string(v);
}

// Every instance as the SDKs read it (botocore's parse of the same page),
// absent members included.
TEST(Ec2ResponseTest, ReadsWhatTheSdksRead) {
  Result<DescribeInstancesOutput> got =
      ParseDescribeInstances(Fixture("describe-instances/botocore-ec2-describe-instances.xml"));
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // The parser owns the parsed document, so it must outlive expected and every object, array and
  // string view taken from it below.
  simdjson::dom::parser parser;
  const std::string expected_text =
      Fixture("describe-instances/botocore-ec2-describe-instances.expected.json");
  simdjson::dom::object expected = parser.parse(expected_text);
  simdjson::dom::array reservations = expected["Reservations"];
  // The sizes are asserted, not merely expected, because the loops index into the parsed vectors
  // by the position in the JSON.
  ASSERT_EQ(got->reservations.size(), reservations.size());
  size_t r = 0;
  for (simdjson::dom::object reservation : reservations) {
    simdjson::dom::array instances = reservation["Instances"];
    ASSERT_EQ(got->reservations[r].instances.size(), instances.size());
    size_t i = 0;
    for (simdjson::dom::object want : instances) {
      // The counter moves on here, so i already names the next instance for the rest of the loop
      // body.
      const Instance& instance = got->reservations[r].instances[i++];
      EXPECT_EQ(instance.private_dns_name, Str(want, "PrivateDnsName"));
      EXPECT_EQ(instance.private_ip_address, Str(want, "PrivateIpAddress"));
      std::vector<Tag> want_tags;
      simdjson::dom::array tags;
      // An instance without "Tags" leaves want_tags empty, which matches the parser: its tags are
      // a plain vector and do not tell a missing tagSet from an empty one.
      if (want["Tags"].get(tags) == simdjson::SUCCESS) {
        for (simdjson::dom::object tag : tags) want_tags.push_back({Str(tag, "Key"), Str(tag, "Value")});
      }
      ASSERT_EQ(instance.tags.size(), want_tags.size());
      for (size_t t = 0; t < want_tags.size(); ++t) {
        EXPECT_EQ(instance.tags[t].key, want_tags[t].key);
        EXPECT_EQ(instance.tags[t].value, want_tags[t].value);
      }
    }
    ++r;
  }
  EXPECT_FALSE(got->next_token.has_value());
  // The page has a stopped instance without privateIpAddress and an empty
  // <value/>: absent and empty are not the same.
  EXPECT_FALSE(got->reservations[0].instances[0].private_ip_address.has_value());
}

TEST(Ec2ResponseTest, OnlyTheInstancesOwnMembers) {
  Result<DescribeInstancesOutput> libcloud =
      ParseDescribeInstances(Fixture("describe-instances/libcloud-describe_instances.xml"));
  ASSERT_TRUE(libcloud.has_value()) << libcloud.error().Message();
  ASSERT_EQ(libcloud->reservations.size(), 2u);
  const Instance& first = libcloud->reservations[0].instances.at(0);
  // The element is there but has no text, so the result is an empty string and not nullopt.
  EXPECT_EQ(first.private_dns_name, std::optional<std::string>(""));
  EXPECT_EQ(first.private_ip_address, std::optional<std::string>("10.211.11.211"));
  EXPECT_TRUE(first.tags.empty());
  const Instance& second = libcloud->reservations[1].instances.at(0);
  EXPECT_EQ(second.private_ip_address, std::optional<std::string>("172.16.9.139"));
  ASSERT_EQ(second.tags.size(), 2u);
  // Checks the second tag, which shows that the loop goes on past the first item and keeps the
  // document's order.
  EXPECT_EQ(second.tags[1].value, std::optional<std::string>("VPC Test"));

  // An instance that has no address of its own, only its interfaces' copies;
  // a namespace prefix, entities, blanks kept, and a tag key in another case.
  const std::string page = R"(<?xml version="1.0" encoding="UTF-8"?>
<ec2:DescribeInstancesResponse xmlns:ec2="http://ec2.amazonaws.com/doc/2016-11-15/">
 <ec2:reservationSet><ec2:item><ec2:instancesSet><ec2:item>
  <ec2:networkInterfaceSet><ec2:item>
    <ec2:privateIpAddress>10.0.0.9</ec2:privateIpAddress><ec2:privateDnsName>eni.internal</ec2:privateDnsName>
  </ec2:item></ec2:networkInterfaceSet>
  <ec2:tagSet>
   <ec2:item><ec2:key>AWS:AutoScaling:GroupName</ec2:key><ec2:value> a &amp; b </ec2:value></ec2:item>
   <ec2:item><ec2:key>aws:autoscaling:groupName</ec2:key></ec2:item>
  </ec2:tagSet>
 </ec2:item></ec2:instancesSet></ec2:item></ec2:reservationSet>
 <ec2:nextToken>abc+/=</ec2:nextToken>
</ec2:DescribeInstancesResponse>)";
  Result<DescribeInstancesOutput> got = ParseDescribeInstances(page);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  const Instance& only = got->reservations.at(0).instances.at(0);
  EXPECT_FALSE(only.private_ip_address.has_value());
  EXPECT_FALSE(only.private_dns_name.has_value());
  ASSERT_EQ(only.tags.size(), 2u);
  // Both tags are kept, although their keys differ only in case: the parser neither folds nor
  // merges keys.
  EXPECT_EQ(only.tags[0].key, std::optional<std::string>("AWS:AutoScaling:GroupName"));
  // The blanks around the text must survive and &amp; must arrive as "&"; a parser option that
  // trims text would break this.
  EXPECT_EQ(only.tags[0].value, std::optional<std::string>(" a & b "));
  EXPECT_FALSE(only.tags[1].value.has_value());
  EXPECT_EQ(got->next_token, std::optional<std::string>("abc+/="));
}

TEST(Ec2ResponseTest, EmptyNextTokenIsPresent) {
  // This page answers a different listing, which works because the root's name is not checked.
  // Only its nextToken matters here.
  Result<DescribeInstancesOutput> got =
      ParseDescribeInstances(Fixture("ec2-real-empty-nextToken-DescribeSpotPriceHistory.xml"));
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->next_token, std::optional<std::string>(""));
  Result<DescribeInstancesOutput> without =
      ParseDescribeInstances(Fixture("describe-instances/libcloud-describe_instances_with_tags.xml"));
  ASSERT_TRUE(without.has_value());
  // The counterpart of the check above: with no nextToken element the result is nullopt, so a
  // caller can tell the two apart.
  EXPECT_FALSE(without->next_token.has_value());
  // The tags are never closed, so loading the document fails and an error comes back instead of an
  // empty list.
  EXPECT_FALSE(ParseDescribeInstances("<html><body>").has_value());
}

// The endpoint variable makes ServiceURL return the local address before it looks at the region,
// so the region serves only for signing. The credentials cache is given the test runtime's clock,
// the same one the client's setup carries.
ClientSetup TestSetup(TestRuntime& t) {
  Config config;
  config.region = "us-west-2";
  config.env = Environment(Environment::Variables{{"AWS_ENDPOINT_URL_EC2", "http://127.0.0.1:8443"}});
  auto credentials =
      std::make_shared<CredentialsCache>(std::make_unique<StaticProvider>(Credentials{
                                             "AKIDEXAMPLE", "secret", "session", "", std::nullopt, "test"}),
                                         t.runtime.now);
  return ClientSetup{config, t.runtime, credentials};
}

TEST(Ec2ClientTest, SignsSendsAndReportsErrors) {
  // The test keeps its own pointer to the transport so that it can queue answers and read the
  // recorded requests after the client has been built.
  auto transport = std::make_shared<ScriptedTransport>();
  TestRuntime t(transport);
  Client client(TestSetup(t));
  // The answer has to be queued before the call that consumes it.
  transport->Add(200, Fixture("describe-instances/libcloud-describe_instances.xml"));
  DescribeInstancesInput input{{{"tag:aws:autoscaling:groupName", {"web"}}}, 1000, std::nullopt};
  Result<DescribeInstancesOutput> got = client.DescribeInstances(input);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  const http::Request& r = transport->requests.at(0);
  EXPECT_EQ(r.method, "POST");
  // The configured endpoint has no path, so RootURL has added the final "/".
  EXPECT_EQ(r.url, "http://127.0.0.1:8443/");
  // Comparing with the encoder's own output is enough here, since the exact text is pinned by the
  // encoding test.
  EXPECT_EQ(r.body, EncodeDescribeInstances(input));
  EXPECT_EQ(r.header.Get("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(r.header.Get("X-Amz-Security-Token"), "session");
  EXPECT_TRUE(r.header.Get("Authorization").starts_with("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/"));
  // The credential scope must name the region from the config and the service "ec2", even though
  // the URL contains neither.
  EXPECT_NE(r.header.Get("Authorization").find("/us-west-2/ec2/aws4_request"), std::string::npos);

  // The status and the error code come from different places: 401 is the scripted status, while
  // InvalidInstanceID.NotFound is read from the body by ParseQueryError.
  transport->Add(401, Fixture("errors/ec2-error-InvalidInstanceID.NotFound.xml"));
  Result<DescribeInstancesOutput> failed = client.DescribeInstances(input);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().Message().starts_with(
      "operation error EC2: DescribeInstances, https response error StatusCode: 401, RequestID: "))
      << failed.error().Message();
  EXPECT_NE(failed.error().Message().find("api error InvalidInstanceID.NotFound: "), std::string::npos);
}

TEST(Ec2ClientTest, NoRegionNoRequest) {
  auto transport = std::make_shared<ScriptedTransport>();
  TestRuntime t(transport);
  ClientSetup setup = TestSetup(t);
  // Both the endpoint variable and the region must go. With the variable still set, ServiceURL
  // would return that address and never reach its check for a missing region.
  setup.config.env = Environment();
  setup.config.region = "";
  // Construction succeeds although no endpoint can be resolved; the stored error shows up in the
  // call below.
  Client client(setup);
  Result<DescribeInstancesOutput> got = client.DescribeInstances({});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(
      got.error().Message(),
      "operation error EC2: DescribeInstances, failed to resolve service endpoint, endpoint rule error, "
      "Invalid Configuration: Missing Region");
  // The endpoint check comes first in the request builder, so no request reaches the transport.
  EXPECT_TRUE(transport->requests.empty());
}

}  // namespace
}  // namespace platform::aws::ec2
