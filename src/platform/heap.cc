#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace mevaro::heap {

void useOneHeap() {
  static const int set = ::mallopt(M_ARENA_MAX, 1);
  (void)set;
}

void returnFreeMemory() { ::malloc_trim(0); }

void preferLargePages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kLargePage - 1);
  if (bytes < kLargePage || first >= end) return;
  // Only a hint: where it fails, the buffer simply keeps small pages.
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace mevaro::heap
