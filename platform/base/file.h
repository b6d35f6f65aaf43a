#pragma once

#include <string>

#include "platform/base/error.h"

namespace platform {

// The whole content of a file. Errors name the operation and the path, as
// Go's os.ReadFile does: "open /x: no such file or directory",
// "read /x: is a directory".
Result<std::string> ReadFile(const std::string& path);

}  // namespace platform
