// Replaces the global operator new/delete in the unit test binary to count
// heap allocations (see TemplateMemoryTest).

#include "platform/template/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace platform::text_template::testing {

std::atomic<long> g_allocations{0};

long Allocations() { return g_allocations.load(std::memory_order_relaxed); }

}  // namespace platform::text_template::testing

void* operator new(std::size_t n) {
  platform::text_template::testing::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
