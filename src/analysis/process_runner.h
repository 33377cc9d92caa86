#pragma once

// Runs one outside program to its end: the production AnalysisCommandRunning, over runChild
// (process/child_process.h) with ChildReach::tree and a raised oom_score_adj.
//
// Ending a run. When the time limit expires or `stop` is requested, the input is closed and
// the program and all its descendants get SIGTERM, then SIGKILL after
// `terminationGracePeriod` if the program is still running. Once the program has ended, its
// outputs are read until every holder has closed them; when termination was requested and
// they are still open 100 ms after the program's end, every remaining descendant gets
// SIGTERM, SIGKILL after the grace period, and the run stops waiting 1 s later. A time-out
// wins over a late result: a program that exits while a descendant keeps its output open
// fails with processTimedOut at the limit. Cancellation is acted on at once and answered with
// CancellationError. "Descendants" includes those that left the program's process group or
// session: the supervisor keeps them in its tree. Each running program is registered with
// RunningAnalysisProcesses.
//
// When run() returns, whatever the outcome, the program and every process it started have
// ended and been collected.

#include <chrono>
#include <cstdint>
#include <stop_token>

#include "analysis/analysis_command.h"

namespace mevaro {

class AnalysisProcessRunner final : public AnalysisCommandRunning {
 public:
  // `maximumCapturedBytes`: capture limit for each output stream (Antigravity's standard
  // output keeps its last max(4,000,000, limit) bytes, every other stream its first `limit`
  // bytes). `terminationGracePeriod`: time between SIGTERM and SIGKILL; negative counts as 0.
  AnalysisProcessRunner(std::int64_t maximumCapturedBytes,
                        std::chrono::duration<double> terminationGracePeriod);

  // Failures: processLaunchFailed(tool, description) when the program cannot be started or
  // its input cannot be written for a reason other than a broken pipe; processTimedOut(tool);
  // CancellationError once `stop` is requested (a request before the start launches
  // nothing). Blocks the calling thread; safe for concurrent use.
  [[nodiscard]] Result<AnalysisCommandResult, AnalysisFailure> run(const AnalysisCommand& command,
                                                                   AnalysisTool tool,
                                                                   std::stop_token stop) override;

  std::int64_t maximumCapturedBytes() const { return maximumCapturedBytes_; }
  std::chrono::duration<double> terminationGracePeriod() const { return terminationGracePeriod_; }

 private:
  std::int64_t maximumCapturedBytes_;
  std::chrono::duration<double> terminationGracePeriod_;
};

}  // namespace mevaro
