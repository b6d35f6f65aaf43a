#pragma once

#include <span>
#include <string>

#include "platform/base/duration.h"
#include "platform/base/error.h"

namespace platform::shell {

// Runs the program at path (no shell, no $PATH search) with path itself as
// its program word and args after it, and waits for it to end. The child
// inherits the environment and the working directory, reads and writes
// /dev/null on its standard streams, receives no other descriptor, and
// starts with no signal blocked and every signal at its default action.
//
// Returns none when the program ended with status 0, else an error with the
// text Go's os/exec gives:
//   exit status 2
//   signal: killed
//   signal: segmentation fault (core dumped)
//   fork/exec /x/y: no such file or directory      (it could not be started)
//
// Safe to call from many threads at once: each call waits for its own child
// only. Other code of the process must not reap children it did not start
// (waitpid(-1, ...)); ReapOrphans is the way to reap the others.
Error Run(const std::string& path, std::span<const std::string> args);

// Runs the program at path as Run does and returns what it wrote to its
// standard output, which is a pipe; its standard input and error are this
// process's. A program still running after timeout is killed, with every
// process it started (it runs in a process group of its own), and the call
// fails with "timed out after 1m0s"; one that writes more than max_output
// bytes is killed as well ("output exceeds N bytes"). Errors of the program
// read as Run's. The output never appears in an error.
Result<std::string> Output(const std::string& path, std::span<const std::string> args, Duration timeout,
                           size_t max_output);

// Reaps every child of this process that has ended, except the children
// that Run started and waits for. A process that adopts orphans (PID 1 of a
// container, or a subreaper) calls it whenever SIGCHLD arrives, so that the
// background processes that a command leaves behind do not stay zombies.
// Safe to call while Run is in progress on other threads.
void ReapOrphans();

// The text for a status from waitpid of a child that has ended, as Go's
// os.ProcessState.String: "exit status N", or "signal: NAME" with Go's
// lower-case signal names ("signal 34" for one without a name) and
// " (core dumped)" when the child left a core file.
std::string DescribeWaitStatus(int status);

}  // namespace platform::shell
