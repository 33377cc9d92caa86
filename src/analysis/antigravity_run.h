#pragma once

// The Antigravity branch of CLIAnalysisProvider.

#include "analysis/cli_tool_branch.h"

namespace mevaro {

const CLIToolBranch& antigravityBranch();

}  // namespace mevaro
