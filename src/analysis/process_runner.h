#pragma once

// Runs one outside program to its end: the production AnalysisCommandRunning.
//
// Each program starts under a supervisor of its own run (run_supervisor.h), in a process
// group of its own, with the bridge's environment, the command's working directory, default
// signal dispositions, an empty signal mask, no descriptors but its three pipes and a raised
// oom_score_adj. The calling thread then drives the run alone: it writes the standard input,
// reads both outputs to their end (so no pipe can stall the program) and learns of the
// program's exit from the supervisor, all in one poll loop; when to signal what is decided by
// StopSchedule (stop_schedule.h).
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
// session: the supervisor keeps them in its tree.
//
// When run() returns, whatever the outcome, the program and every process it started have
// ended and been collected.
//
// SIGPIPE never ends the bridge through a run: the calling thread blocks SIGPIPE for the
// duration of the run and discards the one a write to a program that stopped reading raises,
// so that write reports EPIPE, which is ignored. This holds whatever the process-wide
// disposition of SIGPIPE is.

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
