#pragma once

#include <string_view>

namespace tarnwatch {

// Sends one state ("READY=1", "STOPPING=1") to the service manager as one
// datagram on the socket named by NOTIFY_SOCKET (a leading "@" names a
// socket in the abstract namespace). Does nothing when the variable is unset
// or empty. Failures are written on standard error, without a line end, and
// never affect the program otherwise.
void NotifySystemd(std::string_view state);

}  // namespace tarnwatch
