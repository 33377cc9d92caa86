/*
 * Maps each AnalysisTool to its raw string and display name through one table. It also encodes and
 * decodes the JSON these values travel in: the tool's raw name, and the {"markdown": string}
 * answer together with its schema. Lookups by tool index the table directly, while lookups by raw
 * string scan it from the top.
 */
#include "analysis/analysis_tool.h"

#include <array>

#include "platform/localization.h"

namespace mevaro {

namespace {

struct ToolRow {
  AnalysisTool tool;
  std::string_view raw;
  std::string_view display;
};

// row() indexes this table by the enum's numeric value. The rows must therefore stay in the
// declaration order of AnalysisTool, starting at 0, or every name lookup returns another tool's
// strings.
constexpr std::array<ToolRow, 9> kTools = {{
    {AnalysisTool::codex, "codex", "Codex"},
    {AnalysisTool::claude, "claude", "Claude Code"},
    {AnalysisTool::antigravity, "agy", "Antigravity"},
    {AnalysisTool::appleIntelligence, "appleIntelligence", "Apple Intelligence"},
    {AnalysisTool::claudeAPI, "claudeAPI", "Claude API"},
    {AnalysisTool::openAICompatibleAPI, "openAICompatibleAPI", "OpenAI-compatible API"},
    {AnalysisTool::mevaroBridge, "mevaroBridge", "Mevaro CLI Bridge"},
    {AnalysisTool::localCommand, "local", "Local command"},
    {AnalysisTool::unrecognized, "unrecognized", "Unknown tool"},
}};

const ToolRow& row(AnalysisTool tool) { return kTools[static_cast<std::size_t>(tool)]; }

}  // namespace

const std::vector<AnalysisTool>& allAnalysisTools() {
  // Built once on first call and kept in table order, so unrecognized is included as the last
  // entry.
  static const std::vector<AnalysisTool> tools = [] {
    std::vector<AnalysisTool> all;
    all.reserve(kTools.size());
    for (const auto& r : kTools) all.push_back(r.tool);
    return all;
  }();
  return tools;
}

std::string_view rawValue(AnalysisTool tool) { return row(tool).raw; }

std::optional<AnalysisTool> analysisToolFromRawValue(std::string_view raw) {
  for (const auto& r : kTools) {
    // Exact, case-sensitive match: "codex" finds codex, "Codex" finds nothing, and "unrecognized"
    // finds unrecognized.
    if (r.raw == raw) return r.tool;
  }
  return std::nullopt;
}

std::string_view displayName(AnalysisTool tool) { return row(tool).display; }

std::vector<std::string> loginArguments(AnalysisTool tool) {
  switch (tool) {
    case AnalysisTool::claude:
      return {"auth", "login"};
    case AnalysisTool::codex:
      return {"login"};
    default:
      return {};
  }
}

nlohmann::json encodeAnalysisTool(AnalysisTool tool) { return std::string(rawValue(tool)); }

std::optional<AnalysisTool> decodeAnalysisTool(const nlohmann::json& value) {
  // A non-string gives nullopt, while a string naming no tool gives unrecognized, so a caller can
  // tell a wrong type from an unknown name.
  if (!value.is_string()) return std::nullopt;
  return analysisToolFromRawValue(value.get_ref<const std::string&>())
      .value_or(AnalysisTool::unrecognized);
}

Result<AnalysisMarkdown, std::string> decodeAnalysisMarkdown(const nlohmann::json& value) {
  // The checks run in the order object, member, string, and the first failure is returned as a
  // localized reason. Other members of the object are not looked at.
  if (!value.is_object())
    return makeUnexpected(localized(MEVARO_TEXT("the answer is not a JSON object.")));
  const auto it = value.find("markdown");
  if (it == value.end())
    return makeUnexpected(localized(MEVARO_TEXT("the member \"markdown\" is missing.")));
  if (!it->is_string()) {
    return makeUnexpected(localized(MEVARO_TEXT("the member \"markdown\" is not a string.")));
  }
  return AnalysisMarkdown{it->get<std::string>()};
}

nlohmann::json encodeAnalysisMarkdown(const AnalysisMarkdown& value) {
  return nlohmann::json{{"markdown", value.markdown}};
}

// Static, so the schema is built once and shared by every caller. It admits only an object whose
// single member is the string markdown.
const nlohmann::json& AnalysisTransport::schema() {
  static const nlohmann::json value = {
      {"type", "object"},
      {"properties", {{"markdown", {{"type", "string"}}}}},
      {"required", nlohmann::json::array({"markdown"})},
      {"additionalProperties", false},
  };
  return value;
}

}  // namespace mevaro
