#pragma once

// The seam between CLIAnalysisProvider and the per-tool pieces of one analysis run. The
// provider owns the frame (executable check, private work directory with the schema file,
// the process run, the size ceiling and decoding of the structured answer, removal of the
// work directory); a branch owns what differs per tool: the argument vector, optional
// preparation before the run, optional clean-up after a failed run, and the reading of the
// run's outcome into the bytes of the structured answer.
//
// Branches are stateless singletons, safe for concurrent use. They never put a prompt, a
// tool's standard error or other raw output into an error (only fixed texts, exit codes,
// byte counts, or the one short line that limitReason() lets through).

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "analysis/analysis_command.h"
#include "analysis/analysis_tool.h"
#include "analysis/run_failure.h"
#include "platform/result.h"

namespace mevaro {

struct CLIAnalysisProvider;

// What a branch is given for one run. Every path lies inside `workDirectory`, which exists
// (mode 0700) for the whole run and is removed by the provider afterwards.
struct CLIRunContext {
  AnalysisTool tool = AnalysisTool::unrecognized;
  std::filesystem::path executableURL;  // checked to exist and be executable
  std::optional<std::string> model;     // absent: the tool's default model
  std::string schemaData;               // the 114 bytes of the compact, sorted schema
  std::filesystem::path schemaURL;  // workDirectory/"analysis-schema.json" (0600, holds schemaData)
  std::filesystem::path responseURL;    // workDirectory/"analysis-response.json" (not created)
  std::filesystem::path workDirectory;  // the tool's working directory
};

class CLIToolBranch {
 public:
  virtual ~CLIToolBranch() = default;

  // The arguments that follow the executable; passed as they are, no shell involved.
  virtual std::vector<std::string> arguments(const CLIRunContext& context) const = 0;

  // Runs before the process starts. May write further private files into the work
  // directory (CLIAnalysisProvider::writePrivate), run probes through `provider`, and
  // replace `standardInput`, which holds the prompt as UTF-8 on entry. A failure ends the
  // analysis with that failure; the tool is not run. The default does nothing.
  [[nodiscard]] virtual Result<void, AnalysisFailure> prepare(const CLIRunContext& context,
                                                              const CLIAnalysisProvider& provider,
                                                              SharedText& standardInput,
                                                              const std::stop_token& stop) const;

  // Runs after the process runner failed (no start, time-out, cancellation), before that
  // failure is passed on unchanged. Must not fail. The default does nothing.
  virtual void runFailed(const CLIRunContext& context) const;

  // Reads a finished run (any exit code) into the bytes of the structured answer, or fails
  // with the tool's failure. The provider then applies the size ceiling and decodes the
  // bytes as {"markdown": string}.
  [[nodiscard]] virtual Result<std::string, AnalysisFailure> readResult(
      const CLIRunContext& context, const AnalysisCommandResult& result) const = 0;
};

// The branch that runs `tool`, or nothing for a tool that is not a command-line AI tool.
const CLIToolBranch* cliToolBranch(AnalysisTool tool);

}  // namespace mevaro
