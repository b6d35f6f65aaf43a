#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/net/ip.h"

namespace platform::dns {

struct DnsSettings {
  // The resolver configuration to read; empty for the system's
  // (/etc/resolv.conf, with LOCALDOMAIN and RES_OPTIONS).
  std::string resolv_conf;
  // At most this many names are asked at once (two queries each, A and
  // AAAA): a burst of thousands of queries overflows a small server's
  // socket buffer, and every dropped query costs a whole time-out.
  size_t max_in_flight = 64;
};

// Looks up the IPv4 and IPv6 addresses of every name in DNS, all from the
// calling thread: the queries of many names are in flight at once and
// answered as they come (c-ares). The configuration, search domains and
// ndots, time-out and attempts included, is read anew on each call.
//
// One result per name, in the order of names. Errors are those of
// net::LookupHost ("lookup NAME: REASON", Code() an EAI_* value), so that
// net::IsNotFound tells a name that does not exist or has no address from
// a server that failed or did not answer.
std::vector<Result<std::vector<net::IP>>> LookUpInDns(std::span<const std::string> names,
                                                      const DnsSettings& settings);

}  // namespace platform::dns
