/*
 * Runs one AnalysisCommand as a child process tree and turns its outcome into either captured
 * output or an AnalysisFailure. run creates a ProcessController whose two callbacks register the
 * run's process group in RunningAnalysisProcesses and remove it again. It links the stop token to
 * that controller's termination request, sets the capture limits and the stop policy, and hands
 * everything to runChild. Once the child has finished, cancellation, time-out and input errors are
 * checked in that order. errno values become user-facing text through systemErrorDescription.
 */
#include "analysis/process_runner.h"

#include <string.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <utility>

#include "analysis/running_analysis_processes.h"
#include "platform/clock.h"
#include "platform/localization.h"
#include "process/child_process.h"
#include "process/run_supervisor.h"

namespace mevaro {

namespace {

using Clock = SteadyClock;

// Standard output of Antigravity keeps at least this many of its last bytes.
constexpr std::int64_t kAntigravityTailBytes = 4'000'000;

// The user-facing description of a system error from starting a program or feeding it.
std::string systemErrorDescription(int error) {
  // The listed errno values get localized text. Any other value uses the C library's English
  // description with a period added, or "System error N." when that library has none.
  switch (error) {
    case ENOENT:
      return localized(MEVARO_TEXT("No such file or directory."));
    case EACCES:
      return localized(MEVARO_TEXT("Permission denied."));
    case EPERM:
      return localized(MEVARO_TEXT("Operation not permitted."));
    case ENOEXEC:
      return localized(MEVARO_TEXT("Exec format error."));
    case ENOTDIR:
      return localized(MEVARO_TEXT("Not a directory."));
    case ELOOP:
      return localized(MEVARO_TEXT("Too many levels of symbolic links."));
    case ENAMETOOLONG:
      return localized(MEVARO_TEXT("File name too long."));
    case E2BIG:
      return localized(MEVARO_TEXT("Argument list too long."));
    case ENOMEM:
      return localized(MEVARO_TEXT("Cannot allocate memory."));
    case EAGAIN:
      return localized(MEVARO_TEXT("Resource temporarily unavailable."));
    case ETXTBSY:
      return localized(MEVARO_TEXT("Text file busy."));
    case EMFILE:
      return localized(MEVARO_TEXT("Too many open files."));
    case ENFILE:
      return localized(MEVARO_TEXT("Too many open files in system."));
    default:
      break;
  }
  if (const char* english = ::strerrordesc_np(error)) return std::string(english) + ".";
  return localized(MEVARO_TEXT("System error {1}."), {std::to_string(error)});
}

AnalysisError launchFailure(AnalysisTool tool, int error) {
  return AnalysisError::processLaunchFailed(tool, systemErrorDescription(error));
}

}  // namespace

AnalysisProcessRunner::AnalysisProcessRunner(std::int64_t maximumCapturedBytes,
                                             std::chrono::duration<double> terminationGracePeriod)
    : maximumCapturedBytes_(maximumCapturedBytes),
      terminationGracePeriod_(terminationGracePeriod) {}

Result<AnalysisCommandResult, AnalysisFailure> AnalysisProcessRunner::run(
    const AnalysisCommand& command, AnalysisTool tool, std::stop_token stop) {
  // A stop requested before the start returns at once without creating a controller or starting
  // anything.
  if (stop.stop_requested()) return makeUnexpected(AnalysisFailure(CancellationError{}));
  const Clock::time_point deadline = SteadyClock::system().now() + clampedDuration(command.timeout);

  // The running program is registered process-wide, so quitting or an update can end it.
  auto controller = ProcessController::create(
      {[](const void* run, pid_t pid, std::function<void(int)> signalAll) {
         // The negative pid makes a plain kill reach the whole process group; signalAll is stored
         // as well, so terminateAll can also reach descendants that left the group.
         RunningAnalysisProcesses::setTarget(run, -pid, std::move(signalAll));
       },
       [](const void* run) { RunningAnalysisProcesses::removeTarget(run); }});
  // The controller's error is an errno, reported as a launch failure of this tool.
  if (!controller) return makeUnexpected(AnalysisFailure(launchFailure(tool, controller.error())));
  // The callback runs at once if stop was already requested. It is destroyed when run returns, so
  // it never fires on a dead controller.
  std::stop_callback onCancel(stop, [&controller] { (*controller)->requestTermination(); });

  const std::int64_t m = maximumCapturedBytes_;
  const bool antigravity = tool == AnalysisTool::antigravity;
  ChildRunOptions options;
  options.input = command.standardInput.view();
  // Antigravity keeps a tail of at least 4,000,000 bytes: with m = 1,000,000 it keeps the last
  // 4,000,000, and with m = 10,000,000 the last 10,000,000. Other tools keep the first m bytes.
  options.outputLimit = antigravity ? std::max(m, kAntigravityTailBytes) : m;
  options.outputRetention =
      antigravity ? CappedDataBuffer::Retention::tail : CappedDataBuffer::Retention::head;
  // Standard error always keeps its first m bytes, for every tool.
  options.errorLimit = m;
  options.stop = StopPolicy{deadline, clampedDuration(terminationGracePeriod_)};

  // The command's searchPathFront folders go to the child along with its program, arguments and
  // directory.
  auto outcome = runChild({command.executableURL, command.arguments, command.currentDirectoryURL,
                           ChildReach::tree, runOomScoreAdjust(), command.searchPathFront},
                          options, **controller);
  // The error here is the errno from starting the child.
  if (!outcome) return makeUnexpected(AnalysisFailure(launchFailure(tool, outcome.error().error)));

  // Cancellation is checked first, so a stop that races the deadline is reported as a
  // CancellationError rather than a time-out.
  if (stop.stop_requested()) return makeUnexpected(AnalysisFailure(CancellationError{}));
  if ((*controller)->timedOut()) {
    return makeUnexpected(AnalysisFailure(AnalysisError::processTimedOut(tool)));
  }
  // A nonzero input error turns an otherwise finished run into a launch failure carrying that
  // errno's text.
  if (outcome->inputError != 0) {
    return makeUnexpected(AnalysisFailure(launchFailure(tool, outcome->inputError)));
  }
  // The exit status and both captured streams are moved out of the outcome into the result.
  return AnalysisCommandResult{outcome->status, std::move(outcome->output),
                               std::move(outcome->error)};
}

}  // namespace mevaro
