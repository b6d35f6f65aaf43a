/*
 * Sends requests through a real client to a local TLS server and checks both sides of the insecure
 * setting. ClientFor builds each client from the same profile and server address, so the flag is
 * the only difference between the refused request and the one that arrives. The server echoes what
 * it received, which lets the second half check the request line and headers as they came over the
 * wire.
 */
#include "platform/scaleway/transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/test_server.h"
#include "platform/scaleway/client.h"
#include "tests/support/test_support.h"

namespace platform::scaleway {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kSecretKey[] = "0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1";

Result<std::shared_ptr<Client>> ClientFor(const http::test::TestServer& server, bool insecure) {
  Profile profile;
  profile.access_key = "SCW0123456789ABCDEFG";
  profile.secret_key = kSecretKey;
  profile.api_url = server.URL("");
  profile.insecure = insecure;
  const ClientOption options[] = {WithProfile(profile)};
  // The capture lasts until the function returns, so it spans NewClient but not the requests made
  // later with the client.
  testsupport::CaptureFd quiet(2);  // the warning of insecure
  return NewClient(options);
}

// A server whose certificate names another host: refused unless insecure
// is set, and then the request goes through with its headers.
TEST(NewHttpTransport, InsecureSkipsCertificateChecks) {
  std::unique_ptr<http::test::TestServer> server = http::test::TestServer::Start("wrong-name");
  ASSERT_TRUE(server);

  // Building the client succeeds even with checks on; the certificate is refused only when Get
  // connects.
  Result<std::shared_ptr<Client>> checked = ClientFor(*server, false);
  ASSERT_TRUE(checked.has_value()) << checked.error().Message();
  Result<std::string> refused = (*checked)->Get("/echo", {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().Message(), StartsWith("Get \"" + server->URL("/echo") + "\": "));
  // The code separates a TLS refusal from other transport failures, which the prefix check above
  // would not tell apart.
  EXPECT_EQ(refused.error().Code(), static_cast<int>(http::TransportFailure::kTLS));
  EXPECT_THAT(refused.error().Message(), Not(HasSubstr(kSecretKey)));

  Result<std::shared_ptr<Client>> insecure = ClientFor(*server, true);
  ASSERT_TRUE(insecure.has_value()) << insecure.error().Message();
  Result<std::string> echo = (*insecure)->Get("/echo", {{"state", "running"}});
  ASSERT_TRUE(echo.has_value()) << echo.error().Message();
  EXPECT_THAT(*echo, HasSubstr(R"("path": "/echo?state=running")"));
  EXPECT_THAT(*echo, HasSubstr(std::string(R"(["X-Auth-Token", ")") + kSecretKey + "\"]"));
  EXPECT_THAT(*echo, HasSubstr(R"(["User-Agent", "scaleway-api-client"])"));
  EXPECT_THAT(*echo, HasSubstr(R"(["Accept", "application/json"])"));
}

}  // namespace
}  // namespace platform::scaleway
