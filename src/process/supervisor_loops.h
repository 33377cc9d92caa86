#pragma once

// The run supervisor's watch over its program once it runs (supervisor_process.h): it relays
// the bridge's signals, reports the program's end and, for a run that keeps its descendants,
// ends them all when asked. Runs inside the supervisor (see raw_system_call.h).
//
// Both loops take the supervisor's control socket (the bridge's messages, kind `Message`),
// a non-blocking signalfd of SIGCHLD, and the program's pid, and never return: they exit the
// supervisor process.

#include <cstdint>

namespace mevaro::supervisor {

// Sends the bridge one Message on the control socket, again after an interruption; a bridge
// that is gone is not an error here (the next read of the socket tells it).
void sendToBridge(long control, std::int32_t kind, std::int32_t value);

// A run whose descendants are the run's (the supervisor is their child subreaper). Once the
// program has ended and left nothing alive, collects it and exits with its status; while
// descendants live on, sends `exited` with the status and stays. `signalAll` reaches the
// program's group and every descendant; `finish`, or a bridge that is gone, ends every
// descendant with SIGKILL, collects them all and exits with 0. The program stays unreaped
// until the end, so its pid and group id cannot be reused meanwhile.
[[noreturn]] void watchRun(long control, long children, long program);

// A run whose program's descendants are not the run's: signals go to the program alone, and
// once it has ended the supervisor collects it and exits with its status. When the bridge
// asks to finish or is gone, the program is killed first.
[[noreturn]] void watchProgramOnly(long control, long children, long program);

}  // namespace mevaro::supervisor
