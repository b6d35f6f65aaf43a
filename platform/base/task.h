#pragma once

#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/base/error.h"

namespace platform {

// The exception being handled, as an error: "out of memory" for
// std::bad_alloc, the text of any other standard exception, "unknown
// exception" for anything else. Call it only inside a catch block.
Error CurrentExceptionError();

// Calls body and returns its error; an exception that escapes body becomes
// the error instead (see CurrentExceptionError).
template <typename Body>
Error CallCatching(Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return CurrentExceptionError();
  }
}

// Starts body on a new thread. When the system cannot start one (a limit on
// threads or processes), the error says why instead of an exception.
template <typename Body>
Result<std::jthread> StartThread(Body&& body) {
  try {
    return std::jthread(std::forward<Body>(body));
  } catch (const std::system_error& e) {
    return Fail(Error("start thread: " + SystemReason(e.code().value())));
  } catch (const std::bad_alloc&) {
    return Fail(Error("start thread: out of memory"));
  }
}

}  // namespace platform
