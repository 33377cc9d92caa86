/*
 * Runs a command-line tool to its end through runChild with capped output capture, a deadline
 * followed by a kill grace, and a short wait on outputs after exit; it also starts a program
 * detached. runTool converts process errors into BridgeSystemError carrying the tool's path,
 * toolRunner fixes a timeout into a ToolRunner, and ProcessResult::errorText turns captured
 * standard error into one message.
 */
#include "update/tool_process.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/clock.h"
#include "platform/text.h"
#include "process/child_process.h"
#include "process/direct_spawn.h"

namespace mevaro {

namespace {

using namespace std::chrono_literals;

// The 4 MiB of ProcessResult::capturedBytes, as the signed type the run options take.
constexpr auto kMaximumCapturedBytes = static_cast<std::int64_t>(ProcessResult::capturedBytes);
constexpr SteadyClock::duration kKillGrace = 2s;
constexpr SteadyClock::duration kDaemonGrace = 1s;

// Pairs an errno value with the path it concerns, so the failure names the tool that could not
// run.
Unexpected<BridgeSystemError> systemError(int error, const std::filesystem::path& path) {
  return makeUnexpected(BridgeSystemError{std::error_code(error, std::system_category()), path});
}

}  // namespace

std::string ProcessResult::errorText() const {
  std::string text = text::trimWhitespaceAndNewlines(text::repairUTF8(error));
  // A tool that wrote nothing to standard error and exited with 1 gives "exit status 1".
  if (text.empty()) return "exit status " + std::to_string(status);
  return text;
}

Result<ProcessResult, BridgeSystemError> runTool(const std::filesystem::path& executable,
                                                 const std::vector<std::string>& arguments,
                                                 std::chrono::duration<double> timeout) {
  auto controller = ProcessController::create();
  if (!controller) return systemError(controller.error(), executable);
  ChildRunOptions options;
  options.outputLimit = kMaximumCapturedBytes;
  options.errorLimit = kMaximumCapturedBytes;
  // The deadline is now plus the clamped timeout; after it the tool has kKillGrace, 2 seconds,
  // before the harder signal.
  options.stop = StopPolicy{SteadyClock::system().now() + clampedDuration(timeout), kKillGrace};
  options.stop.outputsAfterExit = kDaemonGrace;
  // The FUSE driver leaves its daemon behind, which must outlive the tool.
  auto outcome =
      runChild({executable, arguments, {}, ChildReach::programOnly, {}, {}}, options, **controller);
  if (!outcome) return systemError(outcome.error().error, executable);
  return ProcessResult{outcome->status, std::move(outcome->output), std::move(outcome->error)};
}

ToolRunner toolRunner(std::chrono::duration<double> timeout) {
  // The timeout is captured by value, so every call of the returned runner uses the same limit.
  return [timeout](const std::filesystem::path& executable,
                   const std::vector<std::string>& arguments) {
    return runTool(executable, arguments, timeout);
  };
}

Result<void, BridgeSystemError> startDetached(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments) {
  // The process id is dropped: the program is left to run by itself and is never waited for.
  if (auto pid = spawnDetached(program, arguments); !pid) return systemError(pid.error(), program);
  return {};
}

}  // namespace mevaro
