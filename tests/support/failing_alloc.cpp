/*
 * A per-thread flag makes the throwing operator new fail once before it reaches malloc; other
 * requests are served by malloc and released by free.
 */
#include "tests/support/failing_alloc.h"

#include <cstdlib>
#include <new>

namespace testsupport {
namespace {

thread_local bool fail_next = false;

}  // namespace

void FailNextAllocation() { fail_next = true; }
void ClearAllocationFailure() { fail_next = false; }

}  // namespace testsupport

void* operator new(std::size_t n) {
  if (testsupport::fail_next) {
    // Cleared before the throw, so allocations made while handling the exception can succeed.
    testsupport::fail_next = false;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
// Calls malloc directly because the default nothrow form calls the throwing one and would use up
// the flag.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
