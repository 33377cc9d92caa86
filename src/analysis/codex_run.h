#pragma once

// The Codex branch of CLIAnalysisProvider: the command line that runs `codex exec` once in a
// read-only sandbox, without the user's configuration, with every optional feature that
// could act on the machine or reach out switched off and nothing of the run kept; and the
// reading of the response file into which Codex writes its final message. Its standard
// output is never read.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_command.h"
#include "analysis/cli_tool_branch.h"
#include "analysis/run_failure.h"
#include "platform/result.h"

namespace mevaro {

// The features switched off with "-c features.<name>=false", in the order they are passed.
inline constexpr std::array<std::string_view, 17> codexDisabledFeatures = {
    "shell_tool",
    "unified_exec",
    "apps",
    "plugins",
    "remote_plugin",
    "computer_use",
    "browser_use",
    "browser_use_external",
    "in_app_browser",
    "hooks",
    "multi_agent",
    "image_generation",
    "view_image",
    "skill_search",
    "skill_mcp_dependency_install",
    "tool_suggest",
    "goals",
};

// The arguments after the executable: 49 without a model, 51 with one ("--model <model>"
// just before the final "-", which makes Codex read the prompt from standard input).
std::vector<std::string> codexArguments(const std::filesystem::path& schemaURL,
                                        const std::filesystem::path& responseURL,
                                        const std::optional<std::string>& model);

// Reads a finished run into the bytes of the structured answer.
// - Exit code not 0: processFailed with the sentence that this Codex cannot run without the
//   user's configuration when standard error mentions "--ignore-user-config", else with the
//   standard-error diagnostic. Standard error is only searched, never shown.
// - No file at `responseURL`: invalidStructuredOutput ("Codex did not create its structured
//   response file.").
// - A regular file larger than maximumStructuredOutputBytes: outputTooLarge, unread. At most
//   that ceiling + 1 bytes are read of anything else, so the provider's ceiling refuses a
//   file that grew meanwhile or has no size (a device, a FIFO).
// - The file's attributes or content cannot be read: OtherError "FileSystemError".
[[nodiscard]] Result<std::string, AnalysisFailure> readCodexResult(
    const AnalysisCommandResult& result, const std::filesystem::path& responseURL);

const CLIToolBranch& codexBranch();

}  // namespace mevaro
