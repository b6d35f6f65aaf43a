/*
 * Helpers for tests that run a client against queued answers. KeyedProfile and ScriptedClient set
 * up the client, AddJSON and Fixture supply what it receives, and RequestPath and RequestQuery
 * take apart the URLs it sent.
 */
#include "platform/scaleway/test_transport.h"

#include <cstdlib>

#include "tests/support/test_support.h"

namespace platform::scaleway {

void ScriptedTransport::AddJSON(std::string body, Headers headers) {
  headers.emplace(headers.begin(), "Content-Type", "application/json");
  Add(200, std::move(body), std::move(headers));
}

std::string RequestPath(const http::Request& request) {
  std::string_view url = request.url;
  const size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  const size_t slash = url.find('/');
  if (slash == std::string_view::npos) return "";
  url.remove_prefix(slash);
  return std::string(url.substr(0, url.find('?')));
}

std::multimap<std::string, std::string> RequestQuery(const http::Request& request) {
  const size_t question = request.url.find('?');
  if (question == std::string::npos) return {};
  return http::test::DecodeForm(std::string_view(request.url).substr(question + 1));
}

Profile KeyedProfile() {
  Profile profile;
  profile.access_key = "SCW0123456789ABCDEFG";
  profile.secret_key = "0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1";
  return profile;
}

std::shared_ptr<Client> ScriptedClient(Profile profile, std::shared_ptr<ScriptedTransport> transport) {
  const ClientOption options[] = {WithProfile(std::move(profile)), WithTransport(std::move(transport))};
  // Calling value() presumes that NewClient accepts the profile, so this is not for testing
  // refused ones.
  return NewClient(options).value();
}

std::string Fixture(const std::string& name) {
  const char* root =
      std::getenv("TARNWATCH_TEST_FIXTURES");  // NOLINT(concurrency-mt-unsafe): tests only read it
  // Without the environment variable the path is relative, so the tests must then run from the
  // directory that holds tests/fixtures.
  return testsupport::ReadFile(std::string(root == nullptr ? "tests/fixtures" : root) + "/scaleway/api/" +
                               name);
}

}  // namespace platform::scaleway
