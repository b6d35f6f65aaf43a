#pragma once

#include <atomic>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/channel.h"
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
  // One pass: every name is looked up at the same time, one task per name,
  // and the pass returns once every task has handed over its group.
  common::Groups Resolve() override;

  // What one lookup task hands over: the group, and the lookup's failure
  // when the name could not be looked up for a reason other than not
  // existing. position is the name's place on the command line.
  struct Lookup {
    common::Group group;
    platform::Error err;
    size_t position = 0;
  };
  // Looks up one name. Any failure, running out of memory included, is the
  // Lookup's err.
  Lookup LookUp(const std::string& name, size_t position) const noexcept;

 private:
  // The task of one name. Starting a thread costs more than the lookup
  // itself, so each name keeps its thread, parked between passes; a pass
  // wakes every task once and takes exactly one result from each.
  struct Task {
    std::binary_semaphore start{0};
    std::jthread thread;  // not joinable while it could not be started
  };
  // Starts the tasks that are not running: all of them on the first pass,
  // and again any that the system refused a thread before.
  void StartTasks();

  common::GenericConf* gconf = nullptr;
  bool noHostName = false;
  common::Sleeper sleeper;
  platform::Channel<Lookup> results;
  std::vector<std::unique_ptr<Task>> tasks;
  std::atomic<bool> stopping{false};
};

}  // namespace tarnwatch::dns
