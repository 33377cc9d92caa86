#pragma once

// The process-wide registry of running analysis programs, so that the application can end
// every one of them with one call when it quits or installs an update.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace mevaro {

class RunningAnalysisProcesses {
 public:
  // Ends every registered program: SIGTERM to each distinct target, then a check every
  // 50 ms until all are gone or `gracePeriod` (negative counts as 0) has passed, then SIGKILL
  // to those still there. A target registered with a `signalAll` gets its signals through it,
  // which also reaches the program's descendants outside its group. Blocks the calling thread for
  // at most about `gracePeriod`; returns at once when nothing is registered. The registry itself is
  // left unchanged: entries go when their runs end. A failing kill is ignored. Any thread.
  static void terminateAll(std::chrono::duration<double> gracePeriod);

  // The registered signal targets, one per running program: −g for a process group g that
  // the run owns, or a single process id. Any thread.
  static std::vector<std::int32_t> targets();

  // Used by the process runner: registers or replaces the target of the run identified by
  // `run`, and removes it again when the run has collected its program. `signalAll`, when
  // given, is called (outside any lock, possibly after the run has ended) in place of kill.
  static void setTarget(const void* run, std::int32_t target,
                        std::function<void(int)> signalAll = {});
  static void removeTarget(const void* run);
};

}  // namespace mevaro
