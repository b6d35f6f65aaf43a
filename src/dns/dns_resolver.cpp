#include "src/dns/dns_resolver.h"

#include <vector>

#include "platform/base/task.h"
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

DNSResolver::Lookup DNSResolver::LookUp(const std::string& name, size_t position) const noexcept {
  Lookup result{common::Group{}, Error(), position};
  result.err = platform::CallCatching([&] {
    result.group.Name = name;
    platform::Result<std::vector<platform::net::IP>> addrs = platform::net::LookupHost(name);
    if (!addrs.has_value()) {
      // A name that does not exist is an empty group; a resolver that fails
      // is a failure of the pass.
      return platform::net::IsNotFound(addrs.error()) ? Error() : addrs.error();
    }
    result.group.Nodes.reserve(addrs->size());
    for (const platform::net::IP& ip : *addrs) {
      result.group.Nodes.push_back(
          common::Node{ip.String(), gconf->Protocol, static_cast<uint64_t>(gconf->Port), ip});
    }
    return Error();
  });
  return result;
}

void DNSResolver::StartTasks() {
  const std::vector<std::string>& names = gconf->SearchGroups.Values();
  while (tasks.size() < names.size()) tasks.push_back(std::make_unique<Task>());
  for (size_t i = 0; i < names.size(); ++i) {
    Task& task = *tasks[i];
    if (task.thread.joinable()) continue;
    platform::Result<std::jthread> started =
        platform::StartThread([this, &start = task.start, &name = names[i], i] {
          for (;;) {
            start.acquire();
            if (stopping) return;
            results.Send(LookUp(name, i));
          }
        });
    if (started.has_value()) task.thread = std::move(*started);
  }
}

common::Groups DNSResolver::Resolve() {
  sleeper.SleepRemainingInterval();
  StartTasks();

  const std::vector<std::string>& names = gconf->SearchGroups.Values();
  const size_t count = names.size();
  common::Groups answer;
  answer.List.reserve(count);
  std::vector<Error> failures(count);
  bool any_failure = false;
  const auto take = [&](Lookup&& lookup) {
    if (lookup.err.Failed()) {
      failures[lookup.position] = lookup.err;
      any_failure = true;
    }
    answer.List.push_back(std::move(lookup.group));  // within the reserved size: cannot throw
  };

  // Waking a task does not wait for it; the results are taken one by one.
  // A name whose task could not be started is looked up here, meanwhile.
  size_t running = 0;
  for (const auto& task : tasks) {
    if (!task->thread.joinable()) continue;
    task->start.release();
    ++running;
  }
  for (size_t i = 0; i < count; ++i) {
    if (!tasks[i]->thread.joinable()) take(LookUp(names[i], i));
  }
  for (size_t i = 0; i < running; ++i) take(std::move(*results.Receive()));

  answer.FilterAF(gconf->AddressFamily);

  std::string message;
  if (any_failure) {
    for (const Error& e : failures) {
      if (!e.Failed()) continue;
      if (!message.empty()) message += '\n';
      message += e.Message();
    }
  }
  if (!noHostName) {
    if (const Error e = answer.ReplaceWithHost(gconf->Host); e.Failed()) {
      if (!message.empty()) message += '\n';
      message += e.Message();
    }
  }
  if (!message.empty()) answer.Err = Error(message);
  return answer;
}

}  // namespace tarnwatch::dns
