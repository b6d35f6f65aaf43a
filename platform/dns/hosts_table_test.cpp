#include "platform/dns/hosts_table.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include "tests/support/test_support.h"

namespace platform::dns {
namespace {

std::vector<std::string> Texts(std::span<const net::IP> addresses) {
  std::vector<std::string> out;
  for (const net::IP& ip : addresses) out.push_back(ip.String());
  return out;
}

TEST(HostsTableTest, FindsTheWantedNamesAsTheResolverReadsTheFile) {
  const std::string text =
      "# a comment line\n"
      "127.0.0.1\tlocalhost\n"
      "10.0.0.1 api api.internal # the API\n"
      "2001:db8::1 API\n"
      "10.0.0.1 api\n"         // the same address again
      "10.0.0.9 other\n"       // not wanted
      "fe80::1%eth0 scoped\n"  // a zone does not parse: skipped
      "10.0.0.300 broken\n"    // nor does this
      "::ffff:10.0.0.5 mapped\r\n"
      "10.0.0.2 db# glued comment\n"
      "   \n"
      "10.0.0.3\n"  // an address without names
      "10.0.0.4 alias-only db\n"
      "10.0.0.6 last";  // no line feed at the end
  const std::vector<std::string> wanted = {"api",    "API.internal", "db",      "scoped", "broken",
                                           "mapped", "last",         "missing", "#"};
  const HostsTable table = HostsTable::Parse(text, wanted);

  struct Case {
    std::string_view name;
    std::vector<std::string> addresses;
  };
  const Case cases[] = {
      {"api", {"10.0.0.1", "2001:db8::1"}},  // file order, each once, any case
      {"API", {"10.0.0.1", "2001:db8::1"}},
      {"api.internal", {"10.0.0.1"}},  // an alias
      {"db", {"10.0.0.2", "10.0.0.4"}},
      {"scoped", {}},
      {"broken", {}},
      {"mapped", {"10.0.0.5"}},
      {"last", {"10.0.0.6"}},
      {"missing", {}},
      {"other", {}},  // in the file, but nobody asked
      {"#", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Texts(table.Find(c.name)), c.addresses) << c.name;
  }
  EXPECT_EQ(table.Find("mapped")[0].size(), 16u) << "an IPv6 line stays IPv6";
  EXPECT_EQ(table.Find("api")[0].size(), 4u);
}

TEST(HostsFileTest, ReadsTheFileAgainOnlyWhenItChanged) {
  testsupport::TempDir dir;
  const std::string path = dir / "hosts";
  HostsFile file(path, {"api", "db"});

  // No file: nothing known; the file appearing later is read.
  EXPECT_TRUE(file.Current().Find("api").empty());
  testsupport::WriteFile(path, "10.0.0.1 api\n");
  EXPECT_EQ(Texts(file.Current().Find("api")), std::vector<std::string>{"10.0.0.1"});

  // Rewritten in place with the same size: the modification time tells.
  testsupport::WriteFile(path, "10.0.0.2 api\n");
  EXPECT_EQ(Texts(file.Current().Find("api")), std::vector<std::string>{"10.0.0.2"});

  // Replaced by a rename, as editors and container runtimes do.
  testsupport::WriteFile(dir / "hosts.new", "10.0.0.3 db\n");
  ASSERT_EQ(rename((dir / "hosts.new").c_str(), path.c_str()), 0);
  EXPECT_TRUE(file.Current().Find("api").empty());
  EXPECT_EQ(Texts(file.Current().Find("db")), std::vector<std::string>{"10.0.0.3"});

  // Gone again: nothing known.
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_TRUE(file.Current().Find("db").empty());
}

}  // namespace
}  // namespace platform::dns
