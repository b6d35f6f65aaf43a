#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "src/common/conf.h"
#include "src/common/node.h"

namespace tarnwatch {

// Renders every output of conf from answer and writes it, all outputs at
// once, then signals the PID files (Warn). Each failure is written on
// standard error and sets failed; nothing stops the other outputs or Warn.
void RunTemplating(bool& failed, const common::GenericConf& conf, const common::Groups& answer);

// Writes one rendered text: "-" is standard output (the text and a line
// feed); any other path gets the text through path + ".tmp", flushed to
// stable storage and renamed into place, so readers see the old or the new
// text, never a part.
platform::Error WriteNodeFile(std::string_view path, std::string_view text);

// Sends SIGHUP to the process named in each PID file, all files at once.
// Every failure is written on standard error; the result is then the error
// "not all signals could be sent".
platform::Error Warn(const std::vector<std::string>& pid_files);

// Runs every command at once and waits for all. Each failure is written on
// standard error and sets failed.
void RunPostUpdate(bool& failed, const std::vector<common::Cmd>& cmds);

}  // namespace tarnwatch
