#pragma once

// The Codex branch of CLIAnalysisProvider.

#include "analysis/cli_tool_branch.h"

namespace mevaro {

const CLIToolBranch& codexBranch();

}  // namespace mevaro
