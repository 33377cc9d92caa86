#pragma once

// Internal to the run supervisor (run_supervisor.h): what runs inside the supervisor process
// and the messages it exchanges with the bridge.
//
// The supervisor is started with cloneSharingMemory (clone_sharing_memory.h): a process of its
// own (own descriptors, signal state, parent of the program) that shares the bridge's address
// space, which makes it as cheap to start as a vfork. It therefore touches nothing of the
// bridge's: it runs on its own stack, reads its Launch record only until it reports `started`
// or `launchFailed`, and makes raw system calls only (raw_system_call.h; no C library
// function, which could use the thread-local state of the bridge thread that started it).
// Its start is here, its watch over the running program in supervisor_loops.h, what it reads
// of /proc in proc_scanner.h; all are compiled without sanitizers, stack protector or library
// built-ins for the same reason.

#include <cstdint>

namespace mevaro::supervisor {

enum MessageKind : std::int32_t {
  // supervisor → bridge
  started = 1,       // value: the program's pid
  launchFailed = 2,  // value: errno of the failed step
  exited = 3,        // value: exit status, or the signal number after a death by signal; sent
                     // when descendants live on. When none does, the supervisor exits with that
                     // status instead.
  // bridge → supervisor
  signalAll = 10,  // value: a signal for the program's group and every descendant
  finish = 11,     // end every descendant with SIGKILL, collect them all, then exit
};

// One datagram of the control socket pair (SOCK_SEQPACKET).
struct Message {
  std::int32_t kind;
  std::int32_t value;
};

// Everything the supervisor needs to start the program. Prepared by the bridge, which keeps
// it (and all it points to) alive until the first message arrives.
struct Launch {
  const char* executable;
  char* const* argv;
  char* const* envp;
  const char* directory;  // the working directory; null or empty keeps the bridge's
  int input;              // the program's ends of its pipes, all above 2
  int output;
  int error;
  int control;                 // the supervisor's end of the control socket pair, above 2
  const char* oomScoreAdjust;  // written to the program's oom_score_adj before exec; null: none
  char* programStackTop;       // a stack for the program's last steps before exec
  // The program's descendants are not the run's: no subreaper, signals reach the program
  // alone, and the supervisor exits once the program has, leaving them running.
  bool leaveDescendants;
};

// The supervisor's body; `launch` is a Launch. Starts the program, then watches it
// (supervisor_loops.h); exits the supervisor process.
int supervisorMain(void* launch);

}  // namespace mevaro::supervisor
