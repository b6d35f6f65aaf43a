/*
 * Looks up the configured names and returns one group per name, in the configured order.
 * InitConfParser registers the flag and keeps a pointer to the configuration, which must outlive
 * the resolver. CheckConf has to succeed next, since it creates the lookup that Resolve uses.
 * Resolve then makes one pass per call, waiting first for what is left of the interval.
 */
#include "src/dns/dns_resolver.h"

#include <vector>

#include "platform/base/task.h"
#include "platform/net/host.h"

namespace tarnwatch::dns {

using platform::Error;

DNSResolver::DNSResolver() = default;
DNSResolver::~DNSResolver() = default;

void DNSResolver::InitConfParser(common::GenericConf& conf) {
  noHostName = false;
  conf.Flags.BoolVar(&noHostName, "no-hostname", false,
                     "if specified, tarnwatch will not use the hostname as name for the local node");
  gconf = &conf;
}

Error DNSResolver::CheckConf() {
  if (gconf->SearchGroups.empty()) return Error("no group given");
  if (gconf->Port <= 0) return Error("port has to be strictly positive");
  sleeper.Interval = gconf->Interval;
  sleeper.Reset();
  // The lookup is built from the names as they are now; Resolve matches its results to gconf's
  // names by index, so the list must not change afterwards.
  lookup = std::make_unique<platform::dns::HostLookup>(gconf->SearchGroups.Values());
  return {};
}

common::Groups DNSResolver::Resolve() {
  sleeper.SleepRemainingInterval();

  const std::vector<std::string>& names = gconf->SearchGroups.Values();
  common::Groups answer;
  std::string message;
  const Error failed = platform::CallCatching([&] {
    std::vector<platform::Result<std::vector<platform::net::IP>>> found = lookup->LookUpAll();
    answer.List.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      common::Group& group = answer.List.emplace_back();
      group.Name = names[i];
      if (!found[i].has_value()) {
        // A name that does not exist is an empty group; a resolver that
        // fails is a failure of the pass.
        if (!platform::net::IsNotFound(found[i].error())) {
          if (!message.empty()) message += '\n';
          message += found[i].error().Message();
        }
        // The group added above stays in the answer without nodes, so the name still appears.
        continue;
      }
      group.Nodes.reserve(found[i]->size());
      for (const platform::net::IP& ip : *found[i]) {
        group.Nodes.push_back(
            common::Node{ip.String(), gconf->Protocol, static_cast<uint64_t>(gconf->Port), ip});
      }
    }
    return Error();
  });
  if (failed.Failed()) {  // out of memory: the groups built so far, and why the rest are missing
    answer.Err = failed;
    return answer;
  }

  answer.FilterAF(gconf->AddressFamily);
  if (!noHostName) {
    if (const Error e = answer.ReplaceWithHost(gconf->Host); e.Failed()) {
      if (!message.empty()) message += '\n';
      message += e.Message();
    }
  }
  // Groups that did resolve stay in the answer beside Err. Several failures share one message, a
  // line for each.
  if (!message.empty()) answer.Err = Error(message);
  return answer;
}

}  // namespace tarnwatch::dns
