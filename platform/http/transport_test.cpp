/*
 * Tests ClientTransport over real connections to a local test server: which time-out applies to a
 * request, whether the client options take effect, and whether threads can share one transport.
 * Each test starts its own server and stops at once if the server or the transport is null, since
 * the rest would dereference it.
 */
#include "platform/http/transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/test_server.h"

namespace platform::http {
namespace {

using test::TestServer;
using ::testing::HasSubstr;

std::unique_ptr<ClientTransport> NewTransport(ClientOptions options, Duration request_timeout) {
  Result<std::unique_ptr<ClientTransport>> transport =
      ClientTransport::Create(std::move(options), request_timeout);
  // An EXPECT, as gtest's ASSERT macros return without a value and so fit only void functions. The
  // null returned below lets the caller's ASSERT_TRUE end the test.
  EXPECT_TRUE(transport.has_value()) << transport.error().Message();
  return transport ? std::move(*transport) : nullptr;
}

Request Get(const std::string& url) {
  Result<Request> request = NewRequest("GET", url);
  EXPECT_TRUE(request.has_value()) << request.error().Message();
  return std::move(*request);
}

// /slow answers after two seconds: too late for the transport's time-out,
// in time for a request that sets a longer one of its own.
TEST(ClientTransport, RequestsWithoutATimeOutGetTheTransports) {
  std::unique_ptr<TestServer> server = TestServer::Start();
  ASSERT_TRUE(server);
  std::unique_ptr<ClientTransport> transport = NewTransport({}, std::chrono::milliseconds(300));
  ASSERT_TRUE(transport);

  Result<Response> limited = transport->Do(Get(server->URL("/slow")));
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error().Code(), static_cast<int>(TransportFailure::kTimeout));
  EXPECT_THAT(limited.error().Message(), HasSubstr("timed out"));

  // Goes through the same transport as the request that timed out, so this also shows that a
  // time-out leaves the transport usable.
  Request patient = Get(server->URL("/slow"));
  patient.timeout = std::chrono::seconds(10);
  Result<Response> answered = transport->Do(patient);
  ASSERT_TRUE(answered.has_value()) << answered.error().Message();
  EXPECT_EQ(answered->body, "slow");
}

// The client options are the transport's: a certificate for another name
// is refused, unless certificate checks are off.
TEST(ClientTransport, UsesItsClientOptions) {
  std::unique_ptr<TestServer> server = TestServer::Start("wrong-name");
  ASSERT_TRUE(server);
  // Both transports below send this same request to the same server, so only their options can
  // explain the different results.
  const Request request = Get(server->URL("/status/200"));

  // Ten seconds keeps the time-out out of play: the refusal must come from the certificate check.
  std::unique_ptr<ClientTransport> checked = NewTransport({}, std::chrono::seconds(10));
  ASSERT_TRUE(checked);
  Result<Response> refused = checked->Do(request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Code(), static_cast<int>(TransportFailure::kTLS));

  ClientOptions insecure;
  insecure.insecure_skip_verify = true;
  std::unique_ptr<ClientTransport> unchecked = NewTransport(std::move(insecure), std::chrono::seconds(10));
  ASSERT_TRUE(unchecked);
  Result<Response> answered = unchecked->Do(request);
  ASSERT_TRUE(answered.has_value()) << answered.error().Message();
  EXPECT_EQ(answered->status_code, 200);
}

// The clients of a process share one transport, from any thread.
TEST(ClientTransport, ServesSeveralThreads) {
  std::unique_ptr<TestServer> server = TestServer::Start();
  ASSERT_TRUE(server);
  std::unique_ptr<ClientTransport> transport = NewTransport({}, std::chrono::seconds(10));
  ASSERT_TRUE(transport);

  // Sized before the threads start and not resized after, so the references they hold stay valid.
  // Each thread appends to its own string, which therefore needs no lock.
  std::vector<std::string> bodies(4);
  std::vector<std::thread> threads;
  threads.reserve(bodies.size());
  for (std::string& body : bodies) {
    threads.emplace_back([&transport, &server, &body] {
      for (int n = 0; n < 5; ++n) {
        Result<Response> response = transport->Do(Get(server->URL("/status/200")));
        // A failed request is written into the body, so that the comparison at the end shows its
        // message.
        body += response ? response->body : "error: " + response.error().Message();
        body += ';';
      }
    });
  }
  // The bodies may be read only once their writers have finished.
  for (std::thread& t : threads) t.join();
  for (const std::string& body : bodies) {
    // Five rounds, each adding "status body" and a semicolon; a lost or mixed-up response would
    // change the text.
    EXPECT_EQ(body, "status body;status body;status body;status body;status body;");
  }
}

}  // namespace
}  // namespace platform::http
