#pragma once

// The registry of running analysis programs as process tests see it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "analysis/running_analysis_processes.h"
#include "support/eventually.h"

namespace mevaro::testing {

// Waits up to 5 s until at least `count` runs are registered (a run registers its program
// right after the start, which may come after the program wrote its pid file), then answers
// the registered targets in ascending order.
inline std::vector<std::int32_t> waitForTargets(std::size_t count = 1) {
  (void)eventually([count] { return RunningAnalysisProcesses::targets().size() >= count; },
                   std::chrono::seconds(5), std::chrono::milliseconds(5));
  std::vector<std::int32_t> targets = RunningAnalysisProcesses::targets();
  std::sort(targets.begin(), targets.end());
  return targets;
}

}  // namespace mevaro::testing
