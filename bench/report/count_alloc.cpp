// Replaces the global allocation functions to count what the process
// allocates; kept apart from the benchmark so that the compiler does not pair
// the two sides of it.
#include <atomic>
#include <cstdlib>
#include <new>

std::atomic<size_t> g_allocated{0};
std::atomic<size_t> g_allocations{0};

void* operator new(size_t size) {
  g_allocated.fetch_add(size, std::memory_order_relaxed);
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
