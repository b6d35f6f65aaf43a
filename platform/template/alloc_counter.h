#pragma once

namespace platform::text_template::testing {

// Heap allocations made through operator new since the start of the test
// binary (alloc_counter.cpp replaces the global operator new).
long Allocations();

}  // namespace platform::text_template::testing
