#pragma once

// Rendering memory: a bump allocator whose tops are marked before an action
// and released after it, so that the same few blocks serve every element of
// a list. Assigning to a variable pins everything allocated so far (the value
// may outlive the action that made it).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/template/value.h"

namespace platform::text_template {

class CallContext::Arena {
 public:
  // A position: the chunk in the high bits, the bytes used in it below.
  using Mark = uint64_t;
  static constexpr int kChunkShift = 40;

  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  Mark Top() const { return (static_cast<uint64_t>(cur_) << kChunkShift) | used_; }
  // Frees what was allocated after m, except what is pinned.
  void Release(Mark m) {
    if (m < pin_) m = pin_;
    cur_ = static_cast<size_t>(m >> kChunkShift);
    used_ = static_cast<size_t>(m & ((uint64_t{1} << kChunkShift) - 1));
  }
  void Pin() { pin_ = Top(); }

  void* Allocate(size_t n, size_t align) {
    for (;;) {
      char* base = ChunkBase(cur_);
      size_t size = ChunkSize(cur_);
      size_t start = (used_ + align - 1) & ~(align - 1);
      if (start + n <= size) {
        used_ = start + n;
        return base + start;
      }
      // Next chunk: reuse a released one if it is big enough, else make one.
      ++cur_;
      used_ = 0;
      if (cur_ - 1 < chunks_.size() && ChunkSize(cur_) >= n + align) continue;
      size_t want = std::max(n + align, ChunkSize(cur_ - 1) * 2);
      Chunk c{std::make_unique<char[]>(want), want};
      if (cur_ - 1 < chunks_.size()) {
        chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(cur_ - 1), std::move(c));
      } else {
        chunks_.push_back(std::move(c));
      }
    }
  }

 private:
  struct Chunk {
    std::unique_ptr<char[]> mem;
    size_t size;
  };
  // Chunk 0 is the inline block; chunk k > 0 is chunks_[k-1].
  char* ChunkBase(size_t k) { return k == 0 ? inline_ : chunks_[k - 1].mem.get(); }
  size_t ChunkSize(size_t k) const { return k == 0 ? sizeof inline_ : chunks_[k - 1].size; }

  alignas(16) char inline_[2048];
  std::vector<Chunk> chunks_;
  size_t cur_ = 0;
  size_t used_ = 0;
  Mark pin_ = 0;
};

}  // namespace platform::text_template
