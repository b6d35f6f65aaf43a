#pragma once

#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/dns/dns_batch.h"
#include "platform/dns/hosts_table.h"
#include "platform/net/ip.h"

namespace platform::dns {

// The files that say where names are looked up; the defaults are the
// system's. (DnsSettings names the DNS resolver's own.)
struct HostLookupFiles {
  std::string hosts = "/etc/hosts";
  std::string nsswitch = "/etc/nsswitch.conf";
};

// Looks up the IPv4 and IPv6 addresses of a fixed list of host names, all
// at once and from the calling thread, as the system's resolver would one
// by one: a literal address is itself; otherwise the sources of the
// "hosts:" line are asked in their order (host_sources.h) until one knows
// the name. The host table is parsed once per change of the file, not once
// per name; the names left for DNS are asked together (dns_batch.h).
//
// A name that no source knows is not found ("lookup NAME: no such host");
// when DNS failed for it (a time-out, a server failure), that failure is its
// result instead, so that an outage never reads as names gone.
class HostLookup {
 public:
  explicit HostLookup(std::vector<std::string> names, HostLookupFiles files = {}, DnsSettings dns = {});

  // One result per name, in the order given; errors as dns_batch.h says.
  std::vector<Result<std::vector<net::IP>>> LookUpAll();

 private:
  std::vector<std::string> names_;
  HostLookupFiles files_;
  DnsSettings dns_;
  HostsFile hosts_;
};

}  // namespace platform::dns
