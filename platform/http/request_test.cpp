/*
 * Checks that NewRequest keeps valid input unchanged and words its refusals as expected, without
 * sending anything over the network.
 */
#include "platform/http/request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform::http {
namespace {

using ::testing::StartsWith;

TEST(NewRequest, KeepsWhatItWasGiven) {
  Result<Request> r =
      NewRequest("POST", "https://127.0.0.1:6443/api/v1/namespaces/default/endpoints?watch=True",
                 std::string("a=1&b=2"));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->url, "https://127.0.0.1:6443/api/v1/namespaces/default/endpoints?watch=True");
  EXPECT_EQ(r->body, "a=1&b=2");
  EXPECT_TRUE(r->header.empty());
  EXPECT_FALSE(r->timeout.has_value());
}

// The method is checked before the URL, so the first two rows pair a bad method with a good
// address. The others fail in parsing: a line feed, a space in the host, no scheme, a port above
// 65535, and nothing at all.
TEST(NewRequest, RefusesBadMethodsAndAddresses) {
  struct Case {
    const char* method;
    const char* url;
    const char* error;
  };
  const Case cases[] = {
      {"G T", "https://h/", "invalid method \"G T\""},
      {"", "https://h/", "invalid method \"\""},
      {"GET", "https://h/ns\n/endpoints", "parse \"https://h/ns\\n/endpoints\": "},
      {"GET", "https://exa mple/", "parse \"https://exa mple/\": "},
      {"GET", "api/v1/namespaces/default/endpoints", "parse \"api/v1/namespaces/default/endpoints\": "},
      {"GET", "https://h:99999/", "parse \"https://h:99999/\": "},
      {"GET", "", "parse \"\": "},
  };
  for (const Case& c : cases) {
    Result<Request> r = NewRequest(c.method, c.url);
    ASSERT_FALSE(r.has_value()) << c.url;
    // Only the prefix is compared, because the rest of a parse error is libcurl's own wording.
    EXPECT_THAT(r.error().Message(), StartsWith(c.error));
  }
}

}  // namespace
}  // namespace platform::http
