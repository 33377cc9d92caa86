#include "platform/heap.h"

#include <malloc.h>

namespace mevaro::heap {

void useOneHeap() {
  static const int set = ::mallopt(M_ARENA_MAX, 1);
  (void)set;
}

void returnFreeMemory() { ::malloc_trim(0); }

}  // namespace mevaro::heap
