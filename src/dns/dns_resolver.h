#pragma once

#include <memory>

#include "platform/dns/host_lookup.h"
#include "src/common/conf.h"
#include "src/common/node.h"

namespace tarnwatch::dns {

// The source whose groups are host names: every IPv4 and IPv6 address of a
// name is one node of its group.
class DNSResolver : public common::Resolver {
 public:
  DNSResolver();
  ~DNSResolver() override;

  platform::Error CheckConf() override;
  void InitConfParser(common::GenericConf& gconf) override;
  // One pass: every name is looked up at the same time, from this thread
  // (platform::dns::HostLookup), and the pass returns once every name has
  // its answer.
  common::Groups Resolve() override;

 private:
  common::GenericConf* gconf = nullptr;
  bool noHostName = false;
  common::Sleeper sleeper;
  std::unique_ptr<platform::dns::HostLookup> lookup;  // made by CheckConf, for the names of the command line
};

}  // namespace tarnwatch::dns
