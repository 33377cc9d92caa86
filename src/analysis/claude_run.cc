/*
 * Builds the Claude Code command line for one answer-only run and turns the finished process into
 * an answer or an AnalysisFailure. readClaudeResult looks first for an error report inside the
 * JSON output, then at the exit code. It then accepts a bare {"markdown": ...} object, the
 * structured_output member or the plain result text, in that order.
 * decodeClaudeAuthenticationStatus reads the sign-in probe's JSON, and ClaudeBranch plugs the
 * argument builder and the result reader into the shared CLI provider.
 */
#include "analysis/claude_run.h"

#include <unicode/unistr.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "analysis/cli_failure_text.h"
#include "platform/localization.h"

namespace mevaro {

namespace {

using nlohmann::json;

// The error fields of the tool's JSON result. A member of the wrong type makes the whole
// envelope undecodable (it is then not treated as an error report); null counts as absent.
// "api_error" is read leniently: it only ever adds a reason to ask for a new sign-in.
struct ClaudeFailureEnvelope {
  std::optional<bool> isError;
  std::optional<std::int64_t> apiErrorStatus;
  std::optional<std::string> result;
  std::optional<std::string> apiError;
};

// The answer fields of the same JSON.
struct ClaudeResultEnvelope {
  std::optional<std::string> result;
  std::optional<AnalysisMarkdown> structuredOutput;
};

// Integers beyond the int64 range give nothing. Floats count only when whole and below 9e15 in
// magnitude, where a double holds every integer exactly: 401.0 gives 401, 401.5 gives nothing, and
// the caller then rejects the envelope.
std::optional<std::int64_t> integerValue(const json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::trunc(d) == d && std::fabs(d) < 9.0e15) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::optional<ClaudeFailureEnvelope> decodeFailureEnvelope(const json& output) {
  if (!output.is_object()) return std::nullopt;
  ClaudeFailureEnvelope envelope;
  if (const auto it = output.find("is_error"); it != output.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::nullopt;
    envelope.isError = it->get<bool>();
  }
  if (const auto it = output.find("api_error_status"); it != output.end() && !it->is_null()) {
    envelope.apiErrorStatus = integerValue(*it);
    if (!envelope.apiErrorStatus) return std::nullopt;
  }
  if (const auto it = output.find("result"); it != output.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    envelope.result = it->get<std::string>();
  }
  if (const auto it = output.find("api_error"); it != output.end() && it->is_string()) {
    envelope.apiError = it->get<std::string>();
  }
  return envelope;
}

// Unlike the failure envelope, every rejection here carries a localized detail, which becomes the
// invalidStructuredOutput message.
Result<ClaudeResultEnvelope, std::string> decodeResultEnvelope(const json& output) {
  if (!output.is_object()) {
    return makeUnexpected(localized(MEVARO_TEXT("the answer is not a JSON object.")));
  }
  ClaudeResultEnvelope envelope;
  if (const auto it = output.find("result"); it != output.end() && !it->is_null()) {
    if (!it->is_string()) {
      return makeUnexpected(
          localized(MEVARO_TEXT("the member \"{1}\" has an unexpected type."), {"result"}));
    }
    envelope.result = it->get<std::string>();
  }
  if (const auto it = output.find("structured_output"); it != output.end() && !it->is_null()) {
    auto markdown = decodeAnalysisMarkdown(*it);
    if (!markdown) return makeUnexpected(std::move(markdown.error()));
    envelope.structuredOutput = std::move(*markdown);
  }
  return envelope;
}

bool containsIgnoringCase(const std::string& haystack, std::string_view needle) {
  // Both sides are case-folded with ICU, so the match also ignores case for non-ASCII letters and
  // does not depend on the locale.
  icu::UnicodeString folded = icu::UnicodeString::fromUTF8(haystack);
  folded.foldCase();
  icu::UnicodeString foldedNeedle = icu::UnicodeString::fromUTF8(
      icu::StringPiece(needle.data(), static_cast<int32_t>(needle.size())));
  foldedNeedle.foldCase();
  return folded.indexOf(foldedNeedle) >= 0;
}

bool isSignInFailure(const ClaudeFailureEnvelope& envelope) {
  // Comparing an empty optional with 401 gives false, so a missing status never counts as a
  // sign-in failure.
  if (envelope.apiErrorStatus == 401) return true;
  if (envelope.apiError == "no_credential" || envelope.apiError == "authentication_failed") {
    return true;
  }
  if (envelope.result) {
    const std::string& text = *envelope.result;
    if (containsIgnoringCase(text, "OAuth access token has expired")) return true;
    // These prefix checks are case-sensitive, unlike the expired-token check above: "not logged
    // in" at the start does not match.
    if (text.starts_with("Failed to authenticate")) return true;
    if (text.starts_with("Not logged in")) return true;
  }
  return false;
}

std::string apiErrorMessage(const ClaudeFailureEnvelope& envelope) {
  if (!envelope.apiErrorStatus) return localized(MEVARO_TEXT("Claude reported an API error."));
  const std::string status = std::to_string(*envelope.apiErrorStatus);
  // Only 429 adds a reason. Status 429 with a limit line in result gives "Claude reported an API
  // error (HTTP 429): " plus that line, while 500 gives "Claude reported an API error (HTTP
  // 500).".
  if (*envelope.apiErrorStatus == 429) {
    if (auto line = limitReason(envelope.result)) {
      return localized(MEVARO_TEXT("Claude reported an API error (HTTP {1}): {2}"),
                       {status, *line});
    }
  }
  return localized(MEVARO_TEXT("Claude reported an API error (HTTP {1})."), {status});
}

AnalysisFailure invalidOutput(std::string detail) {
  return AnalysisError::invalidStructuredOutput(std::move(detail));
}

class ClaudeBranch final : public CLIToolBranch {
 public:
  std::vector<std::string> arguments(const CLIRunContext& context) const override {
    return claudeArguments(context.schemaData, context.model);
  }
  Result<std::string, AnalysisFailure> readResult(
      const CLIRunContext& context, const AnalysisCommandResult& result) const override {
    return readClaudeResult(result, context.executableURL);
  }
};

}  // namespace

std::vector<std::string> claudeArguments(std::string_view schemaText,
                                         const std::optional<std::string>& model) {
  // The empty strings are separate, empty argument words; each stays in the list so that the
  // option before it receives an empty value.
  std::vector<std::string> arguments = {
      "--print",
      "--input-format",
      "text",
      "--output-format",
      "json",
      "--json-schema",
      std::string(schemaText),
      "--no-session-persistence",
      "--tools",
      "",
      "--permission-mode",
      "dontAsk",
      "--disable-slash-commands",
      "--strict-mcp-config",
      "--mcp-config",
      R"({"mcpServers":{}})",
      "--setting-sources",
      "",
  };
  if (model) {
    arguments.emplace_back("--model");
    arguments.push_back(*model);
  }
  return arguments;
}

Result<std::string, AnalysisFailure> readClaudeResult(const AnalysisCommandResult& result,
                                                      const std::filesystem::path& executable) {
  const std::string& output = result.standardOutput;
  // Parsing with exceptions off lets non-JSON output reach the exit-code check, so a failing
  // process that prints plain text is reported from its standard error.
  const json parsed = json::parse(output, nullptr, false);

  // The tool reports some failures inside its result, with any exit code.
  if (!parsed.is_discarded()) {
    // Only is_error exactly true counts. An undecodable envelope, or is_error false or absent,
    // falls through to the exit-code and answer checks.
    if (const auto envelope = decodeFailureEnvelope(parsed);
        envelope && envelope->isError == true) {
      if (isSignInFailure(*envelope)) {
        return makeUnexpected(AnalysisFailure(AnalysisError::authenticationRequired(
            AnalysisTool::claude, loginCommand(executable, AnalysisTool::claude))));
      }
      return makeUnexpected(AnalysisFailure(AnalysisError::processFailed(
          AnalysisTool::claude, result.exitCode, apiErrorMessage(*envelope))));
    }
  }
  // A nonzero exit with no in-band error report is described from standard error.
  if (result.exitCode != 0) {
    return makeUnexpected(AnalysisFailure(AnalysisError::processFailed(
        AnalysisTool::claude, result.exitCode, diagnostic(result.standardError))));
  }

  if (parsed.is_discarded()) {
    return makeUnexpected(invalidOutput(localized(MEVARO_TEXT("the answer is not valid JSON."))));
  }
  // A bare {"markdown": string} object is returned exactly as the tool printed it, extra members
  // included.
  if (decodeAnalysisMarkdown(parsed)) return output;
  auto envelope = decodeResultEnvelope(parsed);
  if (!envelope) return makeUnexpected(invalidOutput(std::move(envelope.error())));
  // structured_output wins over result when both are present. The result text is returned as it
  // is, without being checked against the schema.
  if (envelope->structuredOutput) return encodeAnalysisMarkdown(*envelope->structuredOutput).dump();
  if (envelope->result) return std::move(*envelope->result);
  return makeUnexpected(invalidOutput(
      localized(MEVARO_TEXT("Claude returned neither structured_output nor result."))));
}

AnalysisAuthenticationStatus decodeClaudeAuthenticationStatus(std::string_view standardOutput) {
  const json parsed = json::parse(standardOutput, nullptr, false);
  if (parsed.is_object()) {
    if (const auto it = parsed.find("loggedIn"); it != parsed.end() && it->is_boolean()) {
      return it->get<bool>() ? AnalysisAuthenticationStatus::signedIn
                             : AnalysisAuthenticationStatus::signedOut;
    }
  }
  // Output that is not an object, or that lacks a boolean loggedIn, counts as signed out, so a
  // probe that prints anything else leads to a sign-in request.
  return AnalysisAuthenticationStatus::signedOut;
}

const CLIToolBranch& claudeBranch() {
  static const ClaudeBranch branch;
  return branch;
}

}  // namespace mevaro
