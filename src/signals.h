#pragma once

#include "platform/base/error.h"

namespace tarnwatch {

// Takes over the signals that end the daemon, and the orphans it adopts.
// Call it first in main, before any other thread exists: every thread
// inherits the blocked signals, and one thread of its own waits for them.
//
// SIGTERM, SIGINT and SIGHUP end the process as if it had no handler: the
// default action is restored and the signal raised again, so the parent sees
// the process killed by that signal. As PID 1 of a PID namespace, where the
// kernel drops a signal left at its default action, the process exits with
// status 2 instead. Either way it ends at once: an output being written is
// left as it was (its temporary file may remain), never half replaced.
//
// When the process adopts orphans (PID 1, or a child subreaper), every
// SIGCHLD also reaps the children that have ended, except those that a
// post-update command's task is waiting for.
platform::Error WatchSignals();

}  // namespace tarnwatch
