/*
 * Checks the parsed source order against small nsswitch texts, covering blanks, comments,
 * bracketed actions, unknown services and repeats.
 */
#include "platform/dns/host_sources.h"

#include <gtest/gtest.h>

namespace platform::dns {
namespace {

TEST(HostSourcesTest, TheHostsLineInOrder) {
  using enum HostSource;
  struct Case {
    std::string_view text;
    std::vector<HostSource> sources;
  };
  // An empty list and the default differ: "hosts:" names no source, while a text without that line
  // falls back to DNS, then files.
  const Case cases[] = {
      {"hosts: files dns\n", {kFiles, kDns}},
      {"passwd: files\nhosts:\tdns files\ngroup: files\n", {kDns, kFiles}},
      {"hosts: files mdns4_minimal [NOTFOUND=return] dns myhostname\n", {kFiles, kDns}},
      {"hosts: files[NOTFOUND=return]dns\n", {kFiles, kDns}},
      {"hosts: files resolve [!UNAVAIL=return] dns # a comment\n", {kFiles, kDns}},
      {"  hosts :  dns\n", {kDns}},
      {"hosts: files\n", {kFiles}},
      {"hosts: dns files dns\n", {kDns, kFiles}},
      {"# hosts: files\nhosts: dns\n", {kDns}},
      {"hosts: mdns4\n", {}},  // nothing known: no source asked
      {"hosts:\n", {}},
      {"hostsx: files\n", {kDns, kFiles}},  // no hosts line: the C library's default
      {"", {kDns, kFiles}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseHostSources(c.text), c.sources) << c.text;
  }
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(ReadHostSources("/nonexistent/nsswitch.conf"), (std::vector<HostSource>{kDns, kFiles}));
}

}  // namespace
}  // namespace platform::dns
