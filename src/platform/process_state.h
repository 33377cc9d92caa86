#pragma once

// Whether a process has ended, as the kernel reports it.

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace mevaro {

// True when no process `pid` runs any more: it does not exist, or it is a zombie (it has
// ended and its parent has not yet collected it; kill(pid, 0) still succeeds on one). A
// process of another user that runs counts as running. Any thread.
bool processHasEnded(pid_t pid);

// The pure half, exposed for tests: the state letter (field 3) of the text of
// /proc/<pid>/stat.
std::optional<char> stateFromStat(std::string_view statText);

}  // namespace mevaro
