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
  constexpr std::size_t kLargePage = std::size_t{2} << 20;
  // The first and the last large-page boundary inside the range.
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(data) % kLargePage;
  const std::size_t skip = misalignment == 0 ? 0 : kLargePage - misalignment;
  if (bytes < skip + kLargePage) return;
  const std::size_t length = (bytes - skip) / kLargePage * kLargePage;
  // Only a hint: where it fails, the buffer simply keeps small pages.
  (void)::madvise(static_cast<char*>(data) + skip, length, MADV_HUGEPAGE);
}

}  // namespace mevaro::heap
