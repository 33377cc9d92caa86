#pragma once

// The Claude Code branch of CLIAnalysisProvider: the command line that runs `claude` once,
// non-interactively, as a text-to-JSON function (no tools, no MCP servers, no settings
// files, no slash commands, no stored session, no permission prompts), and the reading of
// the JSON result it prints. Pure functions over values and bytes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_command.h"
#include "analysis/cli_analysis_provider.h"
#include "analysis/cli_tool_branch.h"
#include "analysis/run_failure.h"
#include "platform/result.h"

namespace mevaro {

// The arguments after the executable. `schemaText` is passed inline as the JSON schema;
// "--model <model>" is appended only when a model is set.
std::vector<std::string> claudeArguments(std::string_view schemaText,
                                         const std::optional<std::string>& model);

// Reads a finished run (exit code, standard output, standard error) into the bytes of the
// structured answer. Error results printed by the tool are judged first, whatever the exit
// code: a missing or expired sign-in gives authenticationRequired with the sign-in command
// for `executable`; any other error result gives processFailed with "Claude reported an API
// error", the HTTP status when one is given and, for 429, the one usage-limit line. Without
// an error result a non-zero exit code gives processFailed with the standard-error
// diagnostic. Then the answer is the output itself when it is {"markdown": ...}, else its
// "structured_output", else its "result" text; invalidStructuredOutput when none is usable.
[[nodiscard]] Result<std::string, AnalysisFailure> readClaudeResult(
    const AnalysisCommandResult& result, const std::filesystem::path& executable);

// The answer of `claude auth status`: signedIn when standard output is a JSON object whose
// "loggedIn" is true; signedOut for false and for anything that does not decode.
AnalysisAuthenticationStatus decodeClaudeAuthenticationStatus(std::string_view standardOutput);

const CLIToolBranch& claudeBranch();

}  // namespace mevaro
