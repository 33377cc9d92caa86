#pragma once

// One run of an outside program, described as a value, and the interface that runs it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "analysis/analysis_tool.h"
#include "analysis/run_failure.h"
#include "platform/result.h"
#include "platform/shared_text.h"

namespace mevaro {

struct AnalysisCommand {
  std::filesystem::path executableURL;           // the program to start
  std::vector<std::string> arguments;            // passed as they are; no shell is involved
  SharedText standardInput;                      // written whole, then the pipe is closed
  std::filesystem::path currentDirectoryURL;     // the program's working directory
  std::chrono::duration<double> timeout{600.0};  // the time limit of the run
  // Folders put in front of the program's PATH; nothing else of the bridge's environment
  // changes. Empty: the bridge's environment as it is.
  std::vector<std::filesystem::path> searchPathFront;
  friend bool operator==(const AnalysisCommand&, const AnalysisCommand&) = default;
};

struct AnalysisCommandResult {
  std::int32_t exitCode = 0;   // exit status, or the signal number after a death by signal
  std::string standardOutput;  // the retained part of standard output
  std::string standardError;   // the retained part of standard error
  friend bool operator==(const AnalysisCommandResult&, const AnalysisCommandResult&) = default;
};

// Runs a command to its end. Blocks the calling thread. `tool` says whose program runs: it
// selects the output retention and is named in errors. Failures: processLaunchFailed,
// processTimedOut (AnalysisError), or CancellationError once `stop` is requested. A program
// that ends by itself always yields a result, whatever its exit code. Safe for concurrent use.
class AnalysisCommandRunning {
 public:
  virtual ~AnalysisCommandRunning() = default;
  [[nodiscard]] virtual Result<AnalysisCommandResult, AnalysisFailure> run(
      const AnalysisCommand& command, AnalysisTool tool, std::stop_token stop) = 0;
};

}  // namespace mevaro
