#pragma once

// The C library's heap, as far as the bridge steers it: a large request leaves megabytes of
// freed buffers behind (its body, its prompt, the tool's input and output), and these go back
// to the system once large requests are over.

#include <cstddef>

namespace mevaro::heap {

// Makes every thread allocate from the one main heap. Its free top can be given back to the
// system; the heaps the C library otherwise gives threads of their own keep theirs for good.
// Call before the threads that allocate most are started; later calls change nothing.
void useOneHeap();

// Gives the heap's free memory back to the system. The next large buffer then costs fresh
// pages, so call it once a burst of large requests is over, not after each. Any thread.
void returnFreeMemory();

// Asks the system to back the whole large pages inside [data, data + bytes) with large pages
// where it can: a buffer of megabytes written once then costs a page fault per 2 MiB instead
// of one per 4 KiB, which on a virtual machine is most of the time spent filling it. Memory
// that is never touched is not committed either way. A system without large pages ignores
// the request; so does this for ranges shorter than one large page. Any thread.
void preferLargePages(void* data, std::size_t bytes);

}  // namespace mevaro::heap
