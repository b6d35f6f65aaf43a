#include "src/dns/dns_resolver.h"

#include <vector>

#include "platform/net/host.h"

namespace tarnwatch::dns {

using platform::Error;

DNSResolver::DNSResolver() = default;

DNSResolver::~DNSResolver() {
  stopping = true;
  for (const auto& task : tasks) task->start.release();
  // The jthreads join as the tasks are destroyed.
}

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

void DNSResolver::StartTasks() {
  const std::vector<std::string>& names = gconf->SearchGroups.Values();
  tasks.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    auto task = std::make_unique<Task>();
    task->thread = std::jthread([this, &start = task->start, &name = names[i], i] {
      for (;;) {
        start.acquire();
        if (stopping) return;
        ResolveOne(name, i, results);
      }
    });
    tasks.push_back(std::move(task));
  }
}

common::Groups DNSResolver::Resolve() {
  sleeper.SleepRemainingInterval();
  if (tasks.empty()) StartTasks();

  const size_t count = tasks.size();
  common::Groups answer;
  answer.List.reserve(count);
  std::vector<Error> failures(count);
  bool any_failure = false;

  // Waking a task does not wait for it; the results are taken one by one.
  for (const auto& task : tasks) task->start.release();
  for (size_t i = 0; i < count; ++i) {
    std::optional<Lookup> lookup = results.Receive();
    if (lookup->err) {
      failures[lookup->position] = lookup->err;
      any_failure = true;
    }
    answer.List.push_back(std::move(lookup->group));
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
