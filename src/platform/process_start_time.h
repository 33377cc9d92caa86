#pragma once

// When a process started, as the kernel records it.

#include <chrono>
#include <optional>
#include <string_view>

#include <sys/types.h>

namespace mevaro {

// The start time of process `pid`: nothing for an identifier below 1, a process that does not
// exist or cannot be inspected, or a recorded time at or before the epoch. On Linux the
// kernel keeps the start as clock ticks since boot (10 ms at the usual 100 Hz) and the boot
// time in whole seconds, so the value is exact to that granularity. Any thread.
std::optional<std::chrono::system_clock::time_point> processStartTime(pid_t pid);

// The pure halves, exposed for tests: field 22 (start time in clock ticks) of the text of
// /proc/<pid>/stat, and the "btime" line of /proc/stat (seconds since the epoch).
std::optional<unsigned long long> startTicksFromStat(std::string_view statText);
std::optional<long long> bootTimeFromProcStat(std::string_view procStatText);

}  // namespace mevaro
