#pragma once

// Counts of what the process allocated through operator new since it
// started, for tests and benchmarks that check allocations. Linking
// alloc_counter.cpp (the alloc_counter target) replaces the global operator
// new and delete.

namespace testsupport {

long Allocations();
long AllocatedBytes();

}  // namespace testsupport
