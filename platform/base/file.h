#pragma once

#include <string>

#include "platform/base/error.h"

namespace platform {

// The whole content of a regular file. Errors name the operation and the
// path, as Go's os.ReadFile does: "open /x: no such file or directory",
// "read /x: is a directory".
//
// Anything other than a regular file (a FIFO, a device, a socket) is
// refused with "read /x: not a regular file" before a byte is read: such a
// file may never reach its end, or block the open itself, and would stop the
// caller for good.
Result<std::string> ReadFile(const std::string& path);

}  // namespace platform
