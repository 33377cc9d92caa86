#pragma once

// Starting a program straight from the bridge, without a supervisor: for a program that is
// meant to outlive the bridge or to be watched by hand, not to be run to its end (see
// child_process.h for that). The one place the bridge calls posix_spawn.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace mevaro {

// Whether a started program stays in the bridge's session or leads one of its own, which no
// signal to the bridge's process group or session reaches (nor a hang-up of its terminal).
enum class SpawnSession { bridge, own };

// Starts `executable` with `arguments` (after the program's own name) through posix_spawn:
// the bridge's environment, working directory and descriptors 0 to 2, no other descriptor,
// default signal dispositions and an empty signal mask, in `session`. Answers the child's
// pid, or the errno of the step that failed (setting up the attributes or file actions, or
// the spawn, which includes executing the program: ENOENT, EACCES, ENOEXEC, …).
[[nodiscard]] Result<pid_t, int> spawnDirectly(const std::filesystem::path& executable,
                                               const std::vector<std::string>& arguments,
                                               SpawnSession session = SpawnSession::bridge);

// spawnDirectly() in a session of its own, for a program that is to run on by itself and may
// outlive the bridge: a thread of its own collects the program when it ends, so it never
// lingers as a zombie, and once the bridge has ended it is the system's to collect. The errno
// of a failed start as spawnDirectly() answers it.
[[nodiscard]] Result<pid_t, int> spawnDetached(const std::filesystem::path& executable,
                                               const std::vector<std::string>& arguments);

// Waits for the child `pid` to end and collects it: its wait status, or the errno of waitpid
// when it fails.
[[nodiscard]] Result<int, int> waitForChild(pid_t pid);

}  // namespace mevaro
