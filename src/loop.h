#pragma once

#include <string>

#include "src/common/conf.h"
#include "src/common/node.h"

namespace tarnwatch {

// The passes of the main loop. Each pass takes an answer from the source,
// stamps it with the time and the command line, sorts it, reports its error,
// and runs the update actions when it changed or carries an error.
class MainLoop {
 public:
  MainLoop(common::Resolver& source, const common::GenericConf& conf, std::string command)
      : source_(source), conf_(conf), command_(std::move(command)) {}

  // One pass; returns whether the update actions ran. An exception thrown
  // inside it is reported as a failure of the pass; the loop goes on.
  bool RunPass();
  // Whether anything failed in any pass so far.
  bool Failed() const { return failed_; }

 private:
  bool Pass();

  common::Resolver& source_;
  const common::GenericConf& conf_;
  const std::string command_;
  common::Groups previous_;
  bool failed_ = false;
};

// Runs passes for ever, or one pass with --once; returns whether anything
// failed (the exit status).
bool RunLoop(common::Resolver& source, const common::GenericConf& conf, const std::string& command);

}  // namespace tarnwatch
