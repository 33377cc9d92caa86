#pragma once

// The shared vocabulary of analysis tools and of the structured answer every tool produces.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace mevaro {

enum class AnalysisTool {
  codex,
  claude,
  antigravity,
  appleIntelligence,
  claudeAPI,
  openAICompatibleAPI,
  mevaroBridge,
  localCommand,
  unrecognized,
};

// Every case, in declaration order.
const std::vector<AnalysisTool>& allAnalysisTools();

// The machine name: "codex", "claude", "agy", ..., "local", "unrecognized".
std::string_view rawValue(AnalysisTool tool);
// The case whose raw value equals `raw` exactly (case-sensitive), or nothing.
std::optional<AnalysisTool> analysisToolFromRawValue(std::string_view raw);
// The user-facing name, the same in every language ("Claude Code").
std::string_view displayName(AnalysisTool tool);
// The words that follow the executable's path in the tool's sign-in command.
std::vector<std::string> loginArguments(AnalysisTool tool);

// JSON: a tool encodes as its raw value; a string matching no raw value decodes to
// `unrecognized`; anything but a string fails to decode.
nlohmann::json encodeAnalysisTool(AnalysisTool tool);
std::optional<AnalysisTool> decodeAnalysisTool(const nlohmann::json& value);

// The structured answer {"markdown": string}.
struct AnalysisMarkdown {
  std::string markdown;
  friend bool operator==(const AnalysisMarkdown&, const AnalysisMarkdown&) = default;
};

// Decoding requires a string member "markdown" and ignores every other member; the error
// is a short detail for the caller's message, in the interface language.
Result<AnalysisMarkdown, std::string> decodeAnalysisMarkdown(const nlohmann::json& value);
nlohmann::json encodeAnalysisMarkdown(const AnalysisMarkdown& value);

namespace AnalysisTransport {
// The JSON Schema of the structured answer. dump() of it gives the 114-byte compact form.
const nlohmann::json& schema();
}  // namespace AnalysisTransport

// Structured answers longer than this are refused; also the process runner's capture limit.
inline constexpr std::size_t maximumStructuredOutputBytes = 1'100'000;

}  // namespace mevaro
