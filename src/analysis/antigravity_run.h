#pragma once

// The Antigravity branch of CLIAnalysisProvider: running `agy` once in its streaming JSON
// mode so that it answers the prompt without acting on the machine, reading the answer from
// its event stream, and removing what the tool stored about the run's conversation.
//
// Before each run the sign-in probe (`agy models`) runs; a missing sign-in fails without
// starting the tool. A hooks file in the work directory (.agents/hooks.json) makes the
// tool's pre-tool hook deny every tool except "finish", so the agent can only answer. The
// prompt goes in as one JSON "user" event on standard input; the answer is the last
// "result" event on standard output. After every run that started, successful or not, the
// run's stored conversation is deleted (see antigravity_run_cleanup.h).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_command.h"
#include "analysis/analysis_tool.h"
#include "analysis/cli_tool_branch.h"
#include "analysis/run_failure.h"
#include "platform/result.h"

namespace mevaro {

// The "result" member of a "result" event. Every member is optional; others are ignored.
struct AntigravityResult {
  std::optional<std::string> conversationID;         // "conversation_id"
  std::optional<std::string> status;                 // "status"
  std::optional<std::string> error;                  // "error"
  std::optional<AnalysisMarkdown> structuredOutput;  // "structured_output"
  friend bool operator==(const AntigravityResult&, const AntigravityResult&) = default;
};

// The arguments after the executable; `schemaText` is passed inline. "--model <model>" is
// appended only when a model is set.
std::vector<std::string> antigravityArguments(std::string_view schemaText,
                                              const std::optional<std::string>& model);

// The content of .agents/hooks.json: a PreToolUse hook for every tool name except exactly
// "finish", whose command discards its input and prints a decision that denies the tool.
std::string antigravityHooksFile();

// Standard input: {"event":"user","message":{"content":<prompt>,"role":"user"}} as compact
// JSON and one line feed. Invalid UTF-8 in the prompt becomes U+FFFD.
std::string antigravityStandardInput(std::string_view promptText);

// The remembered result of an event stream: standard output decoded as UTF-8 (invalid
// sequences become U+FFFD), split at line feeds, empty pieces dropped; each piece that
// decodes as an event (a JSON object with optional string "event" and optional object
// "result"; null counts as absent, a member of the wrong type makes the piece undecodable)
// is considered, any other piece (a line cut short by the capture limit, log text) is
// skipped. The last event whose "event" is "result" decides: its "result", or nothing when
// it carries none.
std::optional<AntigravityResult> rememberedAntigravityResult(std::string_view standardOutput);

// Judges a finished run whose cleanup is done. Success needs a remembered result with status
// exactly "SUCCESS" and exit code 0; its structured output, encoded as {"markdown": ...}, is
// the answer (invalidStructuredOutput when it has none). Otherwise, with T the result's
// error text (or empty): authenticationRequired with the quoted `executable` as sign-in
// command when T mentions "authentication" (any case); else processFailed(antigravity,
// exitCode) with "Antigravity reported an API error (HTTP 429)" when T shows a rate or usage
// limit, "Antigravity reported an error" otherwise, then ": " and limitReason(T) when it
// answers a line, then ".". T itself never reaches the message beyond that one line.
[[nodiscard]] Result<std::string, AnalysisFailure> judgeAntigravityRun(
    std::int32_t exitCode, const std::optional<AntigravityResult>& remembered,
    const std::filesystem::path& executable);

// The whole reading of a finished run: remembers the stream's result, deletes the run's
// stored conversation under `home` (the result's conversation id, else the one recorded for
// `workDirectory`), then judges the run.
[[nodiscard]] Result<std::string, AnalysisFailure> readAntigravityResult(
    const AnalysisCommandResult& result, const std::filesystem::path& workDirectory,
    const std::filesystem::path& executable, const std::filesystem::path& home);

const CLIToolBranch& antigravityBranch();

}  // namespace mevaro
