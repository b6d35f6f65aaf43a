/*
 * Backs the global operator new and delete with malloc and free, adding up requests in two atomics
 * shared by all threads.
 */
#include "tests/support/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace testsupport {
namespace {

std::atomic<long> g_allocations{0};
std::atomic<long> g_bytes{0};

}  // namespace

long Allocations() { return g_allocations.load(std::memory_order_relaxed); }
long AllocatedBytes() { return g_bytes.load(std::memory_order_relaxed); }

}  // namespace testsupport

void* operator new(std::size_t n) {
  // Counted before malloc runs, so a request that then fails is included too.
  testsupport::g_allocations.fetch_add(1, std::memory_order_relaxed);
  testsupport::g_bytes.fetch_add(static_cast<long>(n), std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken for exhaustion here.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Forwarding counts an array request once.
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
