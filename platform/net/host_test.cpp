/*
 * Checks the host queries against the machine the tests run on, so they rely on its real loopback
 * interface, host name and resolver. Lookups go from literals, whose answer is exact, to a name
 * that must fail, where just the start of the message is fixed. The last test builds errors by
 * hand from getaddrinfo codes and so needs no resolver.
 */
#include "platform/net/host.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <algorithm>

namespace platform::net {
namespace {

TEST(HostTest, InterfaceAddressesIncludeLoopback) {
  const Result<std::vector<IP>> addrs = InterfaceAddrs();
  ASSERT_TRUE(addrs.has_value()) << addrs.error().Message();
  const bool has_loopback =
      std::any_of(addrs->begin(), addrs->end(), [](const IP& ip) { return ip.String() == "127.0.0.1"; });
  EXPECT_TRUE(has_loopback);
}

TEST(HostTest, HostnameIsNotEmpty) {
  const Result<std::string> name = Hostname();
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->empty());
}

TEST(HostTest, LookupOfLiteralsAndMissingNames) {
  // Literal addresses resolve without any name service.
  const Result<std::vector<IP>> v4 = LookupHost("127.0.0.1");
  ASSERT_TRUE(v4.has_value()) << v4.error().Message();
  ASSERT_EQ(v4->size(), 1u) << "one address, not one per socket type";
  // Four bytes, not the 16-byte mapped form, which String would print the same way.
  EXPECT_EQ((*v4)[0].size(), 4u);
  EXPECT_EQ((*v4)[0].String(), "127.0.0.1");

  const Result<std::vector<IP>> v6 = LookupHost("::1");
  ASSERT_TRUE(v6.has_value());
  ASSERT_EQ(v6->size(), 1u);
  EXPECT_EQ((*v6)[0].String(), "::1");

  // The .invalid domain never exists; a misconfigured resolver may still
  // fail otherwise, but never succeed.
  const Result<std::vector<IP>> missing = LookupHost("no-such-host.invalid");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Message().starts_with("lookup no-such-host.invalid: "))
      << missing.error().Message();
}

TEST(HostTest, NotFoundIsToldApartFromResolverFailure) {
  EXPECT_TRUE(IsNotFound(Error("x", EAI_NONAME)));
  EXPECT_TRUE(IsNotFound(Error("x", EAI_NODATA)));
  EXPECT_TRUE(IsNotFound(Error("x", EAI_ADDRFAMILY)));
  // EAI_AGAIN, EAI_FAIL and EAI_SYSTEM say that the lookup itself broke down, so they tell nothing
  // about whether the name exists.
  EXPECT_FALSE(IsNotFound(Error("x", EAI_AGAIN)));
  EXPECT_FALSE(IsNotFound(Error("x", EAI_FAIL)));
  EXPECT_FALSE(IsNotFound(Error("x", EAI_SYSTEM)));
}

}  // namespace
}  // namespace platform::net
