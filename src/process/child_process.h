#pragma once

// Runs one child program to its end: the one way the bridge runs another program and waits
// for it (analysis tools, the update's image tools).
//
// The program starts under a supervisor of its own run (run_supervisor.h), in a process
// group of its own, with the bridge's environment (PATH extended in front where asked), the
// given working directory, default
// signal dispositions, an empty signal mask and no descriptors but its three pipes. The
// calling thread then drives the run alone: it writes the standard input, reads both outputs
// to their end (so no pipe can stall the program) and learns of the program's exit from the
// supervisor, all in one poll loop; when to signal what is decided by StopSchedule
// (stop_schedule.h), from the options' StopPolicy.
//
// ChildReach::tree: when runChild() returns, whatever the outcome, the program and every
// process it started have ended and been collected. ChildReach::programOnly: the program
// has ended and been collected; what it started may live on.
//
// SIGPIPE never ends the bridge through a run: the calling thread blocks SIGPIPE for the
// duration of the run and discards the one a write to a program that stopped reading raises,
// so that write reports EPIPE, which is ignored. This holds whatever the process-wide
// disposition of SIGPIPE is.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "process/capped_data_buffer.h"
#include "process/process_controller.h"
#include "process/stop_schedule.h"

namespace mevaro {

// What the run's signals and its end reach.
enum class ChildReach {
  tree,         // the program and every descendant, also one that left its group or session
  programOnly,  // the program alone: a daemon it starts is not the run's to end
};

struct ChildProgram {
  // Absolute, or relative to the bridge's working directory (not the program's).
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // after the program's own name
  std::filesystem::path directory;     // the working directory; empty: the bridge's
  ChildReach reach = ChildReach::tree;
  // Written to the program's oom_score_adj before exec (see runOomScoreAdjust()); empty:
  // the bridge's own value is inherited.
  std::string oomScoreAdjust;
  // Folders put in front of the program's PATH (program_environment.h); empty: the bridge's
  // environment unchanged.
  std::vector<std::filesystem::path> searchPathFront;
};

struct ChildRunOptions {
  std::string_view input;  // standard input: these bytes, then its end; empty: at once
  std::int64_t outputLimit = 0;
  CappedDataBuffer::Retention outputRetention = CappedDataBuffer::Retention::head;
  std::int64_t errorLimit = 0;  // standard error keeps its first `errorLimit` bytes
  StopPolicy stop;              // deadline, grace period, waiting for held outputs
};

struct ChildOutcome {
  // The program's exit status, or the signal number after a death by signal; -1 when it is
  // unknown (its supervisor was killed).
  std::int32_t status = -1;
  std::string output;
  std::string error;
  // The errno of writing the standard input when it failed other than by a broken pipe
  // (then the run was ended as if cancelled); 0 otherwise.
  int inputError = 0;
};

// Where a run failed, and the system's error that made it fail.
struct ChildFailure {
  enum class Step {
    start,    // nothing of the attempt runs any more
    collect,  // waitid failed on the program's supervisor: its end could not be confirmed
  };
  Step step;
  int error;  // errno
};

// Runs `program` with `options`, driven on the calling thread; `controller` carries
// requests to end the run from other threads and learns whether the time limit was reached
// (controller.timedOut()). A time-out or cancellation still yields an outcome: the status
// of the ended program. Blocks.
[[nodiscard]] Result<ChildOutcome, ChildFailure> runChild(const ChildProgram& program,
                                                          const ChildRunOptions& options,
                                                          ProcessController& controller);

}  // namespace mevaro
