#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace platform::shell {

// Finds the executable file that a command word names, as Go's exec.LookPath
// does.
//
// A word that contains a slash is a path, taken as it is if it names a file
// that is not a directory and has an execute bit; otherwise
//   exec: "./x": permission denied
//   exec: "/x/y": stat /x/y: no such file or directory
//
// Any other word is looked for in each directory of the colon-separated list
// in $PATH, in order (an empty entry means the current directory). The first
// executable match wins and comes back as the directory and the word joined
// and cleaned ("/usr//bin/" gives "/usr/bin/ls"). If that match was found
// through a relative directory it is refused, since what it names depends on
// the working directory:
//   exec: "ls": cannot run executable found relative to current directory
// Without a match:
//   exec: "ls": executable file not found in $PATH
Result<std::string> LookPath(std::string_view word);

// As above, with path_list in place of $PATH.
Result<std::string> LookPath(std::string_view word, std::string_view path_list);

}  // namespace platform::shell
