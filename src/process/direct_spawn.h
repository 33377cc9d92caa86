#pragma once

// Starting a program straight from the bridge, without a supervisor: for a program that is
// meant to leave the bridge's tree at once (setsid --fork), not to be run to its end (see
// child_process.h for that).

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace mevaro {

// Starts `executable` with `arguments` (after the program's own name) through posix_spawn:
// the bridge's environment, working directory and descriptors 0 to 2, no other descriptor,
// default signal dispositions and an empty signal mask. Answers the child's pid, or the
// errno of the step that failed (setting up the attributes or file actions, or the spawn).
[[nodiscard]] Result<pid_t, int> spawnDirectly(const std::filesystem::path& executable,
                                               const std::vector<std::string>& arguments);

// Waits for the child `pid` to end and collects it: its wait status, or the errno of waitpid
// when it fails.
[[nodiscard]] Result<int, int> waitForChild(pid_t pid);

}  // namespace mevaro
