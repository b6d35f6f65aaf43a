// tarnwatch: keeps text files in step with the members of named groups of
// machines, as one node source reports them.

#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/base/stdio.h"
#include "src/common/conf.h"
#include "src/http_program.h"
#include "src/loop.h"
#include "src/notify.h"
#include "src/signals.h"
#include "src/sources.h"

namespace tarnwatch {
namespace {

constexpr std::string_view kVersion = TARNWATCH_VERSION;

[[noreturn]] void ExitWith(std::string_view text, bool to_stdout, int status) {
  if (to_stdout) {
    platform::WriteStdout(text);
  } else {
    platform::WriteStderr(text);
  }
  std::exit(status);  // NOLINT(concurrency-mt-unsafe): no other thread exists yet
}

// The source named by the first word, or the end of the process for the
// help, version and unknown words.
const Source& CheckOsArgs(std::span<const std::string> args) {
  if (args.size() < 2) ExitWith(UsageLine(), false, 1);
  const std::string& word = args[1];
  if (const Source* source = FindSource(word)) return *source;
  if (word == "-h" || word == "--help") ExitWith(UsageLine(), true, 0);
  if (word == "-v" || word == "--version") ExitWith("tarnwatch " + std::string(kVersion) + "\n", true, 0);
  ExitWith(UsageLine(), false, 1);
}

std::string JoinWords(std::span<const std::string> words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += words[i];
  }
  return out;
}

}  // namespace
}  // namespace tarnwatch

int main(int argc, char** argv) {
  using namespace tarnwatch;
  const std::vector<std::string> args(argv, argv + argc);
  const Source& chosen = CheckOsArgs(args);
  if (chosen.make == nullptr) {
    // Before anything else: the HTTP program starts from the beginning.
    platform::WriteStderrLine(ExecHttpProgram(args).Message());
    return 1;
  }
  std::unique_ptr<common::Resolver> source = chosen.make();
  // Before the source's configuration, which may start its own task: every
  // thread inherits the signals blocked here.
  if (const platform::Error e = WatchSignals(); e.Failed()) {
    platform::WriteStderrLine(e.Message());
    return 1;
  }

  platform::Result<std::unique_ptr<common::GenericConf>> conf =
      common::InitResolver(*source, args[0], std::span(args).subspan(1));
  if (!conf.has_value()) {
    platform::WriteStderrLine(conf.error().Message());
    return 1;
  }
  NotifySystemd("READY=1");
  const bool failed = RunLoop(*source, **conf, JoinWords(args));
  NotifySystemd("STOPPING=1");
  // Every output is written and synced, nothing is pending: the process ends
  // here with its tasks; closing the source first would only wait for them.
  std::_Exit(failed ? 1 : 0);
}
