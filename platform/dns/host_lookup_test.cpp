#include "platform/dns/host_lookup.h"

#include <gtest/gtest.h>

#include "platform/net/host.h"
#include "tests/support/test_support.h"

namespace platform::dns {
namespace {

// What each name came to: its addresses, or its error.
std::vector<std::string> Outcomes(const std::vector<Result<std::vector<net::IP>>>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) {
    if (!r.has_value()) {
      out.push_back((net::IsNotFound(r.error()) ? "not found: " : "failed: ") + r.error().Message());
      continue;
    }
    std::string line;
    for (const net::IP& ip : *r) line += (line.empty() ? "" : " ") + ip.String();
    out.push_back(line);
  }
  return out;
}

class HostLookupTest : public ::testing::Test {
 protected:
  // Nothing listens on this loopback address: every DNS query is refused
  // at once, as during an outage of the server.
  std::vector<std::string> LookUp(std::string_view nsswitch, std::vector<std::string> names) {
    testsupport::WriteFile(dir / "hosts", "10.0.0.1 api\n2001:db8::1 api\n10.0.0.2 db\n");
    testsupport::WriteFile(dir / "nsswitch.conf", nsswitch);
    testsupport::WriteFile(dir / "resolv.conf", "nameserver 127.0.0.79\noptions timeout:1 attempts:1\n");
    HostLookup lookup(std::move(names), HostLookupFiles{dir / "hosts", dir / "nsswitch.conf"},
                      DnsSettings{.resolv_conf = dir / "resolv.conf", .max_in_flight = 4});
    return Outcomes(lookup.LookUpAll());
  }
  testsupport::TempDir dir;
};

TEST_F(HostLookupTest, SourcesInTheirOrderAndFailuresOfDns) {
  const auto failed = [&](std::string_view name) {
    return "failed: lookup " + std::string(name) + ": temporary failure in name resolution";
  };
  struct Case {
    std::string_view nsswitch;
    std::vector<std::string> outcomes;  // of api, nowhere, 10.9.9.9, ::1
  };
  const Case cases[] = {
      // The table answers first; DNS, which is down, is asked only for
      // the name it does not know, and its failure is that name's result.
      {"hosts: files dns\n", {"10.0.0.1 2001:db8::1", failed("nowhere"), "10.9.9.9", "::1"}},
      // DNS first: down, so the table still answers what it knows.
      {"hosts: dns files\n", {"10.0.0.1 2001:db8::1", failed("nowhere"), "10.9.9.9", "::1"}},
      // No DNS: a name the table does not know does not exist.
      {"hosts: files\n",
       {"10.0.0.1 2001:db8::1", "not found: lookup nowhere: no such host", "10.9.9.9", "::1"}},
      // No known source: only literal addresses resolve.
      {"hosts: mdns4\n",
       {"not found: lookup api: no such host", "not found: lookup nowhere: no such host", "10.9.9.9", "::1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LookUp(c.nsswitch, {"api", "nowhere", "10.9.9.9", "::1"}), c.outcomes) << c.nsswitch;
  }
}

TEST_F(HostLookupTest, ManyNamesForDnsAllGetTheirAnswer) {
  // More names than may be in flight at once: each ends with its own
  // result, in the order given.
  std::vector<std::string> names;
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    names.push_back("name" + std::to_string(i) + ".example");
    expected.push_back("failed: lookup " + names.back() + ": temporary failure in name resolution");
  }
  names.push_back("db");
  expected.push_back("10.0.0.2");
  EXPECT_EQ(LookUp("hosts: dns files\n", names), expected);
}

}  // namespace
}  // namespace platform::dns
