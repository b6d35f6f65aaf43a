/*
 * Checks the exact error texts and request headers the helpers produce, with no network involved.
 * Answers are built by hand through Answer and given straight to UnexpectedStatus, while the
 * client and request tests stop at creation and never send.
 */
#include "src/common/http_helpers.h"

#include <gtest/gtest.h>

namespace tarnwatch::common {
namespace {

// The headers and body_error keep their defaults, so a test that needs them sets them on the
// returned value.
platform::http::Response Answer(int code, std::string reason, std::string body) {
  platform::http::Response r;
  r.proto = "HTTP/1.1";
  r.status_code = code;
  r.reason = std::move(reason);
  r.body = std::move(body);
  return r;
}

TEST(UnexpectedStatusTest, ForbiddenWithJSONBody) {
  platform::http::Response r =
      Answer(403, "Forbidden", R"({"kind":"Status","message":"endpoints is forbidden"})");
  // Added in lower case but expected as "Content-Type" below: the text shows the spelling the
  // header container gives the name, not the one received.
  r.header.Add("content-type", "application/json");
  EXPECT_EQ(UnexpectedStatus(r).Message(),
            "Instead of 200, server replied with 403:\n"
            "\n"
            "HTTP/1.1 403 Forbidden\n"
            "Content-Type: application/json\n"
            "\n"
            R"( "{\"kind\":\"Status\",\"message\":\"endpoints is forbidden\"}")");
}

TEST(UnexpectedStatusTest, EveryHeaderValueAndAnUnreadableBody) {
  platform::http::Response r = Answer(204, "No Content", "");
  // Two spellings of one name must come out under a single spelling, one line per value in the
  // order added.
  r.header.Add("x-many", "one");
  r.header.Add("X-Many", "two");
  r.body_error = platform::Error("unexpected EOF");
  EXPECT_EQ(UnexpectedStatus(r).Message(),
            "Instead of 200, server replied with 204:\n\nHTTP/1.1 204 No Content\nX-Many: one\nX-Many: two\n"
            "<couldn't get body>");
}

TEST(UnexpectedStatusTest, BodyStaysOnOneLine) {
  struct Case {
    std::string body, quoted;
  };
  // Valid UTF-8 becomes a code point escape, with four digits for U+00E9 and eight for U+1F600,
  // while a stray byte such as 0xff becomes \xff. The NUL case passes its length of 4, as a string
  // built from the bare literal would end before the NUL.
  const Case cases[] = {
      {"Unauthorized\n", R"("Unauthorized\n")"},
      {"tab\there", R"("tab\there")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", R"("caf\u00e9 \U0001f600")"},
      {"bad \xff byte", R"("bad \xff byte")"},
      {std::string("nul\0", 4), R"("nul\x00")"},
      {"back\\slash", R"("back\\slash")"},
  };
  for (const Case& c : cases) {
    const std::string text = UnexpectedStatus(Answer(500, "Internal Server Error", c.body)).Message();
    // The body's line is the only place where a line feed is followed by a space and a quote.
    // Skipping 2 characters drops the line feed and the space, so the comparison starts at the
    // opening quote.
    EXPECT_EQ(text.substr(text.find("\n \"") + 2), c.quoted) << c.body;
  }
}

TEST(HTTPHelpersTest, ClientNeedsACertificate) {
  // The last bundle has proper PEM framing around content that is no certificate, so the framing
  // alone must not be enough.
  for (const std::string_view bundle : {std::string_view(""), std::string_view("just some text\n"),
                                        std::string_view("-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n"
                                                         "-----END CERTIFICATE-----\n")}) {
    platform::Result<platform::http::Client> c = CreateHTTPClient(bundle);
    ASSERT_FALSE(c.has_value()) << bundle;
    EXPECT_EQ(c.error().Message(), "couldn't parse certificate");
  }
}

TEST(HTTPHelpersTest, RequestCarriesTheTokenAsGiven) {
  platform::Result<platform::http::Request> r = CreateHTTPReq("https://10.0.0.1/api", "abc ");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->header.Get("Authorization"), "bearer abc ");
  r = CreateHTTPReq("https://10.0.0.1/api", "");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->header.Has("Authorization"));
  // The space in the host makes NewRequest fail, and that error is returned before the token is
  // used.
  EXPECT_FALSE(CreateHTTPReq("https://a b/", "t").has_value());
}

}  // namespace
}  // namespace tarnwatch::common
