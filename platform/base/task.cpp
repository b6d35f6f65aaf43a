/*
 * Turns the exception being handled into an Error by rethrowing it and matching its type.
 */
#include "platform/base/task.h"

#include <exception>
#include <new>

namespace platform {

Error CurrentExceptionError() {
  try {
    // With no exception being handled, a bare throw calls std::terminate.
    throw;
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  } catch (const std::exception& e) {
    return Error(e.what());
  } catch (...) {
    return Error("unknown exception");
  }
}

}  // namespace platform
