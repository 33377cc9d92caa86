/*
 * Drives one Antigravity run for the shared CLI provider through AntigravityBranch. prepare checks
 * the sign-in, writes the hooks file that denies every tool but "finish" and rewrites standard
 * input into one JSON user event, while arguments asks for streaming JSON in and out with the
 * schema inline. After the process ends, readResult scans standard output from its end for the
 * last result event, deletes the tool's stored conversation and only then judges the run, so
 * cleanup happens whatever the outcome. runFailed handles runs with no stream by deleting whatever
 * conversation the tool recorded for the work directory.
 */
#include "analysis/antigravity_run.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include <nlohmann/json.hpp>

#include "analysis/antigravity_run_cleanup.h"
#include "analysis/cli_analysis_provider.h"
#include "analysis/cli_failure_text.h"
#include "analysis/file_system_error.h"
#include "platform/localization.h"
#include "platform/paths.h"
#include "platform/private_directory.h"
#include "platform/text.h"
#include "platform/text_pattern.h"

namespace mevaro {

namespace {

using nlohmann::json;

// Every tool name except exactly "finish", written without look-around so that any regular
// expression engine the tool uses reads it the same way.
constexpr const char* kAllButFinish =
    "^([^f].*|f([^i].*)?|fi([^n].*)?|fin([^i].*)?|fini([^s].*)?|finis([^h].*)?|finish.+)$";
// The command drains whatever the tool writes to it on standard input, then prints the same deny
// decision whatever tool was asked for.
constexpr const char* kDenyCommand =
    R"(cat >/dev/null; echo '{"decision":"deny","reason":"Mevaro analysis runs without tools."}')";

bool mentionsAuthentication(const std::string& text) {
  static const TextPattern pattern(u"authentication", TextPattern::Case::insensitive);
  return pattern.foundIn(text);
}

// The \b anchors keep 429 from matching inside longer numbers, so "HTTP 429 Too Many Requests"
// matches and "id 14290" does not. The other alternatives match anywhere, in any case, so "Rate
// Limit", "rate-limit" and "ratelimit" all count.
bool showsRateLimit(const std::string& text) {
  static const TextPattern pattern(
      uR"(RESOURCE_EXHAUSTED|\b429\b|quota|rate[ _-]?limit|usage limit)",
      TextPattern::Case::insensitive);
  return pattern.foundIn(text);
}

// An optional string member: absent and null give nothing, another type fails the decode.
bool decodeOptionalString(const json& object, const char* key, std::optional<std::string>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// An optional member of the wrong type, or a structured_output that is not {"markdown": string},
// rejects the whole result. decodeEvent then rejects the line, and the stream scan moves on to
// earlier lines.
std::optional<AntigravityResult> decodeResult(const json& value) {
  if (!value.is_object()) return std::nullopt;
  AntigravityResult result;
  if (!decodeOptionalString(value, "conversation_id", result.conversationID) ||
      !decodeOptionalString(value, "status", result.status) ||
      !decodeOptionalString(value, "error", result.error)) {
    return std::nullopt;
  }
  if (const auto it = value.find("structured_output"); it != value.end() && !it->is_null()) {
    auto markdown = decodeAnalysisMarkdown(*it);
    if (!markdown) return std::nullopt;
    result.structuredOutput = std::move(*markdown);
  }
  return result;
}

// One line of the stream: the event's name and its result, or nothing when the line does
// not decode as an event at all.
struct StreamEvent {
  std::optional<std::string> event;
  std::optional<AntigravityResult> result;
};

std::optional<StreamEvent> decodeEvent(std::string_view line) {
  const json value = json::parse(line, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  StreamEvent event;
  if (!decodeOptionalString(value, "event", event.event)) return std::nullopt;
  if (const auto it = value.find("result"); it != value.end() && !it->is_null()) {
    event.result = decodeResult(*it);
    if (!event.result) return std::nullopt;
  }
  return event;
}

// Whether decoding `line` could give an event named "result": such a line holds the word
// either literally or with an escaped letter, so every other line (most progress events) is
// skipped without being parsed.
bool mayBeResultEvent(std::string_view line) {
  return line.find("result") != std::string_view::npos ||
         line.find("\\u") != std::string_view::npos;
}

// Example: error text "quota exceeded" matches the rate-limit pattern, so the message is
// "Antigravity reported an API error (HTTP 429): " plus the line limitReason picks, then ".". When
// limitReason gives no line, the message ends at the plain sentence.
std::string failureMessage(const std::string& errorText) {
  const bool rateLimited = showsRateLimit(errorText);
  if (const auto line = limitReason(errorText)) {
    return rateLimited
               ? localized(MEVARO_TEXT("Antigravity reported an API error (HTTP 429): {1}."),
                           {*line})
               : localized(MEVARO_TEXT("Antigravity reported an error: {1}."), {*line});
  }
  return rateLimited ? localized(MEVARO_TEXT("Antigravity reported an API error (HTTP 429)."))
                     : localized(MEVARO_TEXT("Antigravity reported an error."));
}

AnalysisFailure signInRequired(const std::filesystem::path& executable) {
  return AnalysisError::authenticationRequired(AnalysisTool::antigravity,
                                               loginCommand(executable, AnalysisTool::antigravity));
}

// Fallback for when the stream named no conversation: uses the id the tool last recorded for this
// directory, and deletes nothing when there is no record.
void removeRecordedRun(const std::filesystem::path& workDirectory,
                       const std::filesystem::path& home) {
  if (const auto id = AntigravityRunCleanup::conversationID(workDirectory, home)) {
    AntigravityRunCleanup::removeRun(*id, home);
  }
}

class AntigravityBranch final : public CLIToolBranch {
 public:
  std::vector<std::string> arguments(const CLIRunContext& context) const override {
    return antigravityArguments(context.schemaData, context.model);
  }

  Result<void, AnalysisFailure> prepare(const CLIRunContext& context,
                                        const CLIAnalysisProvider& provider,
                                        SharedText& standardInput,
                                        const std::stop_token& stop) const override {
    // The sign-in probe runs first, so a signed-out user fails before anything is written into the
    // work directory. A probe that fails itself passes its error through unchanged.
    const auto status = provider.authenticationStatus(stop);
    if (!status) return makeUnexpected(status.error());
    if (*status == AnalysisAuthenticationStatus::signedOut) {
      return makeUnexpected(signInRequired(context.executableURL));
    }
    // The hooks file has to exist under the work directory before the process starts. A failed
    // directory creation carries its errno into a FileSystemError.
    const std::filesystem::path agents = context.workDirectory / ".agents";
    if (auto made = createPrivateDirectory(agents); !made) {
      return makeUnexpected(AnalysisFailure(
          fileSystemError("cannot create directory", agents, made.error().code.value())));
    }
    if (auto written =
            CLIAnalysisProvider::writePrivate(antigravityHooksFile(), agents / "hooks.json");
        !written) {
      return makeUnexpected(std::move(written.error()));
    }
    // Done last so that standard input still holds the plain prompt if any earlier step fails.
    // From here on the process receives the JSON user event line instead.
    standardInput = antigravityStandardInput(standardInput.view());
    return {};
  }

  // A run that timed out, was cancelled or never started has no stream to read; whatever
  // the tool recorded for the work directory is all there is to go on.
  void runFailed(const CLIRunContext& context) const override {
    removeRecordedRun(context.workDirectory, paths::homeDirectory());
  }

  Result<std::string, AnalysisFailure> readResult(
      const CLIRunContext& context, const AnalysisCommandResult& result) const override {
    return readAntigravityResult(result, context.workDirectory, context.executableURL,
                                 paths::homeDirectory());
  }
};

}  // namespace

std::vector<std::string> antigravityArguments(std::string_view schemaText,
                                              const std::optional<std::string>& model) {
  // Example with model "m": the list ends "--disable-slash-commands", "--model", "m". Without a
  // model it ends at --disable-slash-commands.
  std::vector<std::string> arguments = {
      "--input-format", "stream-json",           "--output-format",         "stream-json",
      "--json-schema",  std::string(schemaText), "--disable-slash-commands"};
  if (model) {
    arguments.emplace_back("--model");
    arguments.push_back(*model);
  }
  return arguments;
}

// Shape: {"hooks":{"PreToolUse":[{"hooks":[{"command":...,"type":"command"}],"matcher":...}]}},
// with the keys in the sorted order the json object keeps.
std::string antigravityHooksFile() {
  const json hook = {{"type", "command"}, {"command", kDenyCommand}};
  const json preToolUse = {{"matcher", kAllButFinish}, {"hooks", json::array({hook})}};
  const json file = {{"hooks", {{"PreToolUse", json::array({preToolUse})}}}};
  return file.dump();
}

std::string antigravityStandardInput(std::string_view promptText) {
  const json event = {{"event", "user"},
                      {"message", {{"role", "user"}, {"content", std::string(promptText)}}}};
  // Indent -1 gives the compact form, and ensure_ascii false keeps non-ASCII text as UTF-8. The
  // replace handler turns invalid bytes into U+FFFD instead of throwing, and the trailing line
  // feed ends the single event.
  return event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<AntigravityResult> rememberedAntigravityResult(std::string_view standardOutput) {
  // The last "result" event decides, so the stream is read from its end: the answer is
  // usually on the last line of megabytes of progress events. A line feed is never part of a
  // multi-byte sequence, so repairing each line alone equals repairing the whole text first.
  std::size_t end = standardOutput.size();
  // Trace for "a\nb\n": the pieces are the empty tail after the last line feed, then "b", then
  // "a". Each step moves end to the line feed just found, and the loop stops after the piece that
  // starts at offset 0.
  while (end > 0) {
    const std::size_t lineFeed = standardOutput.rfind('\n', end - 1);
    const std::size_t start = lineFeed == std::string_view::npos ? 0 : lineFeed + 1;
    const std::string_view line = standardOutput.substr(start, end - start);
    if (mayBeResultEvent(line)) {
      auto event = decodeEvent(text::repairUTF8(line));
      // A result event with no result member still ends the scan and gives nothing. A line that
      // fails to decode, or names another event, lets the scan continue toward the start.
      if (event && event->event == "result") return std::move(event->result);
    }
    if (lineFeed == std::string_view::npos) break;
    end = lineFeed;
  }
  return std::nullopt;
}

Result<std::string, AnalysisFailure> judgeAntigravityRun(
    std::int32_t exitCode, const std::optional<AntigravityResult>& remembered,
    const std::filesystem::path& executable) {
  // All three conditions must hold. A SUCCESS status with a nonzero exit code, or exit 0 with any
  // other status, takes the error path.
  if (remembered && remembered->status == "SUCCESS" && exitCode == 0) {
    if (!remembered->structuredOutput) {
      return makeUnexpected(AnalysisFailure(AnalysisError::invalidStructuredOutput(
          localized(MEVARO_TEXT("Antigravity returned no structured output.")))));
    }
    return encodeAnalysisMarkdown(*remembered->structuredOutput).dump();
  }
  // With no remembered result, or one without an error member, the text is empty, so neither the
  // authentication check nor the rate-limit check matches.
  const std::string errorText = remembered ? remembered->error.value_or("") : "";
  if (mentionsAuthentication(errorText)) return makeUnexpected(signInRequired(executable));
  return makeUnexpected(AnalysisFailure(AnalysisError::processFailed(
      AnalysisTool::antigravity, exitCode, failureMessage(errorText))));
}

Result<std::string, AnalysisFailure> readAntigravityResult(
    const AnalysisCommandResult& result, const std::filesystem::path& workDirectory,
    const std::filesystem::path& executable, const std::filesystem::path& home) {
  // Cleanup comes before judging, so the stored conversation is removed even when the run failed.
  // An id from the stream takes precedence over the directory lookup.
  const auto remembered = rememberedAntigravityResult(result.standardOutput);
  if (remembered && remembered->conversationID) {
    AntigravityRunCleanup::removeRun(*remembered->conversationID, home);
  } else {
    removeRecordedRun(workDirectory, home);
  }
  return judgeAntigravityRun(result.exitCode, remembered, executable);
}

const CLIToolBranch& antigravityBranch() {
  static const AntigravityBranch branch;
  return branch;
}

}  // namespace mevaro
