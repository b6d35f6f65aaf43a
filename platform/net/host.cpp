/*
 * Asks the system for the host name, the interface addresses and the addresses of a name. Both
 * address queries walk a linked list from the C library, pass each entry through IPFromSockaddr,
 * which drops what is not IPv4 or IPv6, and collect the rest with AppendOnce. Failures become
 * Errors that carry the code of the failed call.
 */
#include "platform/net/host.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::net {

std::optional<IP> IPFromSockaddr(const sockaddr* sa) {
  if (sa == nullptr) return std::nullopt;
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return IP::FromBytes({reinterpret_cast<const uint8_t*>(&in->sin_addr), 4});
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    // The scope id is left out, so one link-local address on two interfaces counts as a single
    // address.
    return IP::FromBytes({reinterpret_cast<const uint8_t*>(&in6->sin6_addr), 16});
  }
  return std::nullopt;
}

// Scans the whole list for each address, which suits short lists and keeps the order of first
// appearance.
void AppendOnce(std::vector<IP>& list, const IP& ip) {
  const bool seen = std::any_of(list.begin(), list.end(), [&](const IP& other) { return other.Equal(ip); });
  if (!seen) list.push_back(ip);
}

Result<std::string> Hostname() {
  utsname names{};
  if (uname(&names) != 0) return Fail(Error("hostname: " + SystemReason(errno), errno));
  return std::string(names.nodename);
}

Result<std::vector<IP>> InterfaceAddrs() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return Fail(Error("route ip+net: " + SystemReason(errno), errno));
  std::vector<IP> addrs;
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // ifa_addr may be null for an interface without an address; IPFromSockaddr then yields nothing
    // and the entry is skipped.
    if (const std::optional<IP> ip = IPFromSockaddr(it->ifa_addr)) AppendOnce(addrs, *ip);
  }
  freeifaddrs(list);
  return addrs;
}

Result<std::vector<IP>> LookupHost(std::string_view name) {
  // getaddrinfo needs a terminated string, which a string_view does not promise.
  const std::string host(name);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type, or every address comes back once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    // Saved at once, since building the message below could change errno.
    const int err = errno;
    // The reason comes from errno, but the code stays rc, so that IsNotFound compares only EAI_*
    // values.
    if (rc == EAI_SYSTEM) return Fail(Error("lookup " + host + ": " + SystemReason(err), rc));
    return Fail(LookupError(host, rc));
  }
  std::vector<IP> addrs;
  for (const addrinfo* it = found; it != nullptr; it = it->ai_next) {
    if (const std::optional<IP> ip = IPFromSockaddr(it->ai_addr)) AppendOnce(addrs, *ip);
  }
  freeaddrinfo(found);
  return addrs;
}

Error LookupError(std::string_view name, int code) {
  std::string reason;
  if (code == EAI_NONAME || code == EAI_NODATA) {
    reason = "no such host";
  } else {
    // The resolver's text with its first letter in lower case, as Go writes reasons.
    reason = gai_strerror(code);
    if (reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return Error("lookup " + std::string(name) + ": " + reason, code);
}

bool IsNotFound(const Error& lookup_error) {
  const int rc = lookup_error.Code();
  return rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_ADDRFAMILY;
}

}  // namespace platform::net
