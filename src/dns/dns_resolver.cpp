#include "src/dns/dns_resolver.h"

#include <thread>
#include <vector>

#include "platform/net/host.h"

namespace tarnwatch::dns {

using platform::Error;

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
  return {};
}

void DNSResolver::ResolveOne(const std::string& name, size_t position,
                             platform::Channel<Lookup>& queue) const {
  Lookup result{common::Group{name, {}}, Error(), position};
  platform::Result<std::vector<platform::net::IP>> addrs = platform::net::LookupHost(name);
  if (addrs.has_value()) {
    result.group.Nodes.reserve(addrs->size());
    for (const platform::net::IP& ip : *addrs) {
      result.group.Nodes.push_back(
          common::Node{ip.String(), gconf->Protocol, static_cast<uint64_t>(gconf->Port), ip});
    }
  } else if (!platform::net::IsNotFound(addrs.error())) {
    // A name that does not exist is an empty group; a resolver that fails is
    // a failure of the pass.
    result.err = addrs.error();
  }
  queue.Send(std::move(result));
}

common::Groups DNSResolver::Resolve() {
  sleeper.SleepRemainingInterval();

  const std::vector<std::string>& names = gconf->SearchGroups.Values();
  common::Groups answer;
  answer.List.reserve(names.size());
  std::vector<Error> failures(names.size());
  bool any_failure = false;
  {
    platform::Channel<Lookup> queue;
    std::vector<std::jthread> tasks;
    tasks.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      tasks.emplace_back([this, &queue, &names, i] { ResolveOne(names[i], i, queue); });
    }
    for (size_t i = 0; i < names.size(); ++i) {
      std::optional<Lookup> lookup = queue.Receive();
      if (lookup->err) {
        failures[lookup->position] = lookup->err;
        any_failure = true;
      }
      answer.List.push_back(std::move(lookup->group));
    }
    queue.Close();
  }

  answer.FilterAF(gconf->AddressFamily);

  std::string message;
  if (any_failure) {
    for (const Error& e : failures) {
      if (!e) continue;
      if (!message.empty()) message += '\n';
      message += e.Message();
    }
  }
  if (!noHostName) {
    if (const Error e = answer.ReplaceWithHost(gconf->Host)) {
      if (!message.empty()) message += '\n';
      message += e.Message();
    }
  }
  if (!message.empty()) answer.Err = Error(message);
  return answer;
}

}  // namespace tarnwatch::dns
