#include "src/loop.h"

#include "platform/base/stdio.h"
#include "platform/base/task.h"
#include "platform/base/time.h"
#include "src/common/compare.h"
#include "src/update.h"

namespace tarnwatch {

bool MainLoop::RunPass() {
  bool changed = false;
  const platform::Error thrown = platform::CallCatching([&] {
    changed = Pass();
    return platform::Error();
  });
  if (thrown.Failed()) {
    // Whatever the pass did not finish (out of memory, most likely), the
    // next one tries again from the start: it compares with an answer that
    // carries an error, so it rewrites every output.
    platform::WriteStderrLine(thrown.Message());
    failed_ = true;
    previous_.Err = thrown;
  }
  return changed;
}

bool MainLoop::Pass() {
  common::Groups current = source_.Resolve();
  current.Time = platform::Time::Now();
  current.Command = command_;
  current.Sort();

  bool changed;
  if (current.Err.Failed()) {
    platform::WriteStderrLine(current.Err.Message());
    failed_ = true;
    changed = true;
  } else if (previous_.Err.Failed()) {
    // The outputs still show the previous error: rewrite them even when the
    // groups are the same as they were then.
    changed = true;
  } else {
    // The comparison reports the first difference it finds as an error.
    changed = common::CompareDomDicts(current, previous_).Failed();
  }

  if (changed) {
    RunTemplating(failed_, conf_, current);
    RunPostUpdate(failed_, conf_.Cmds);
  }
  previous_ = std::move(current);
  return changed;
}

bool RunLoop(common::Resolver& source, const common::GenericConf& conf, const std::string& command) {
  MainLoop loop(source, conf, command);
  do {
    loop.RunPass();
  } while (!conf.Once);
  return loop.Failed();
}

}  // namespace tarnwatch
