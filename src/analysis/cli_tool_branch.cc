/*
 * Gives the default do-nothing hooks of CLIToolBranch and maps each command-line tool to its
 * branch singleton.
 */
#include "analysis/cli_tool_branch.h"

#include "analysis/antigravity_run.h"
#include "analysis/claude_run.h"
#include "analysis/codex_run.h"

namespace mevaro {

// The default succeeds without touching standardInput, so the prompt is sent unchanged.
Result<void, AnalysisFailure> CLIToolBranch::prepare(const CLIRunContext&,
                                                     const CLIAnalysisProvider&, SharedText&,
                                                     const std::stop_token&) const {
  return {};
}

void CLIToolBranch::runFailed(const CLIRunContext&) const {}

// A null result is what rawMarkdown turns into notACommandLineTool before any file is created.
const CLIToolBranch* cliToolBranch(AnalysisTool tool) {
  switch (tool) {
    case AnalysisTool::claude:
      return &claudeBranch();
    case AnalysisTool::codex:
      return &codexBranch();
    case AnalysisTool::antigravity:
      return &antigravityBranch();
    default:
      return nullptr;
  }
}

}  // namespace mevaro
