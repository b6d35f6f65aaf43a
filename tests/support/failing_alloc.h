#pragma once

// Allocation failures on demand, for tests of what code does when memory
// runs out. Linking failing_alloc.cpp replaces the global operator new and
// delete (not together with alloc_counter.cpp).

namespace testsupport {

// The next allocation of the calling thread through a throwing operator new
// fails with std::bad_alloc; later ones succeed again. Allocations that
// report failure without an exception (nothrow new) are never failed, so the
// failure reaches the code under test as an exception.
void FailNextAllocation();
// Withdraws a failure that no allocation has taken yet.
void ClearAllocationFailure();

}  // namespace testsupport
