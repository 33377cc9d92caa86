#pragma once

// Starting a process that shares the caller's memory, the way the run supervisor and its
// program start (supervisor_process.h).

namespace mevaro::supervisor {

// Starts entry(arg) in a new process (clone with `flags`, which must include CLONE_VM) on the
// stack that ends at `stackTop`; the new process exits with entry's answer and never returns
// into the caller's frame. Answers the new process's pid, or a negative errno. Sets no errno
// and calls no library function on x86-64, so it may run inside the supervisor.
long cloneSharingMemory(unsigned long flags, char* stackTop, int (*entry)(void*), void* arg);

}  // namespace mevaro::supervisor
