// Replaces the global operator new/delete to count heap allocations and bytes.

#include <atomic>
#include <cstdlib>
#include <new>

std::atomic<long> g_bench_allocs{0};
std::atomic<long> g_bench_bytes{0};

// malloc(0) may return null, which would read as a failure here, so a request for 0 bytes takes 1
// while the byte count still grows by 0.
void* operator new(std::size_t n) {
  g_bench_allocs.fetch_add(1, std::memory_order_relaxed);
  g_bench_bytes.fetch_add(static_cast<long>(n), std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Forwards to the single-object form, so an array allocation is counted once.
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
