/*
 * Turns one prompt into the analysis Markdown of the user's own program. run() refuses any
 * configuration that is not ready, makes a private working directory, hands the command to the
 * shared process runner and gives the captured result to answer(), which checks the exit status
 * first and the sizes after it. Standard output is cleaned by markdownFromStandardOutput().
 * Standard error is reduced to one diagnostic line by diagnosticFromStandardError(), which
 * withholds that line whenever echoesPrompt() finds it quoting the prompt.
 */
#include "localcommand/local_command_runner.h"

#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/line_breaks.h"
#include "platform/localization.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/text_pattern.h"
#include "platform/work_directory.h"

namespace mevaro {

namespace {

using Failure = BridgeLocalCommandRunFailure;

// The ESC byte; when a text holds none, strippingTerminalEscapes skips the pattern entirely.
constexpr char kEscape = '\x1B';

// Control sequence | operating-system command | two-character escape.
constexpr char16_t kTerminalEscapePattern[] =
    u"\\x{1B}\\[[0-?]*[ -/]*[@-~]|\\x{1B}\\][^\\x{07}\\x{1B}]*(?:\\x{07}|\\x{1B}\\\\)|"
    u"\\x{1B}[@-Z\\\\-_]";

// A new owner-only directory in the temporary directory, removed with everything in it when
// the run ends, however it ends.
Result<WorkDirectory, Failure> makeWorkDirectory() {
  // A failed create reports the directory it tried and the system error code, and both go into the
  // message.
  auto directory = WorkDirectory::create("Mevaro-Local-");
  if (!directory) {
    const auto& error = directory.error();
    return makeUnexpected(
        Failure{OtherError{"FileSystemError", "Could not create " + error.directory.string() +
                                                  ": " + error.code.message()}});
  }
  return std::move(*directory);
}

// Lower-cased, every run of white space (line breaks included) one space, none at the ends.
std::string normalizedForEcho(std::string_view text) {
  // Both the line and the prompt pass through here in echoesPrompt, so case and spacing never hide
  // a quotation; "Hello\n  World" becomes "hello world".
  return text::fromScalars(text::collapsingUnicodeWhitespace(text::toScalars(text::lower(text))));
}

std::string replacingCRLF(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the CR of a CR LF pair is dropped: "a\r\r\nb" keeps its first CR and becomes "a\r\nb",
    // and a CR at the very end stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

std::string withoutControlCharacters(std::string_view line) {
  std::u32string scalars = text::toScalars(line);
  // Works on scalars, not bytes, so a multi-byte character is removed or kept whole.
  std::erase_if(scalars, text::isControl);
  return text::fromScalars(scalars);
}

std::string withoutSpacingOrControls(std::string_view text) {
  std::u32string scalars = text::toScalars(text);
  std::erase_if(scalars,
                [](char32_t c) { return text::isUnicodeWhitespace(c) || text::isControl(c); });
  return text::fromScalars(scalars);
}

// Checks run in a fixed order: a non-zero exit wins over any output, the raw size is checked
// before decoding, and the cleaned Markdown must be non-empty and within maximumMarkdownBytes.
// Output of only spaces and escape sequences gives emptyOutput.
Result<std::string, AnalysisError> answer(const AnalysisCommandResult& result,
                                          std::string_view promptText) {
  // The prompt is passed on so the diagnostic can withhold a standard-error line that quotes it.
  if (result.exitCode != 0) {
    return makeUnexpected(AnalysisError::processFailed(
        AnalysisTool::localCommand, result.exitCode,
        BridgeLocalCommandRunner::diagnosticFromStandardError(result.standardError, promptText)));
  }
  // Measured before decoding, so an oversized output is never turned into text.
  if (result.standardOutput.size() > maximumStructuredOutputBytes) {
    return makeUnexpected(AnalysisError::simple(AnalysisError::Kind::outputTooLarge));
  }
  std::string markdown =
      BridgeLocalCommandRunner::markdownFromStandardOutput(result.standardOutput);
  if (markdown.empty()) {
    return makeUnexpected(AnalysisError::simple(AnalysisError::Kind::emptyOutput));
  }
  if (markdown.size() > BridgeLocalCommandRunner::maximumMarkdownBytes) {
    return makeUnexpected(AnalysisError::simple(AnalysisError::Kind::outputTooLarge));
  }
  return markdown;
}

}  // namespace

Result<std::string, BridgeLocalCommandRunFailure> BridgeLocalCommandRunner::run(
    const SharedText& promptText, std::stop_token stop) const {
  assert(runner != nullptr);
  // Only ready goes on. notSetUp and disabled give the same BridgeLocalCommandError, while the two
  // path problems carry the configured path.
  switch (configuration.availability()) {
    case BridgeLocalCommandAvailability::notFound:
      return makeUnexpected(
          Failure{AnalysisError::executableNotFound(configuration.executablePath)});
    case BridgeLocalCommandAvailability::notExecutable:
      return makeUnexpected(
          Failure{AnalysisError::executableNotRunnable(configuration.executablePath)});
    case BridgeLocalCommandAvailability::notSetUp:
    case BridgeLocalCommandAvailability::disabled:
      return makeUnexpected(Failure{BridgeLocalCommandError{}});
    case BridgeLocalCommandAvailability::ready:
      break;
  }

  auto made = makeWorkDirectory();
  if (!made) return makeUnexpected(std::move(made).error());
  // Held until run returns, so the directory outlives the process on every path out of this
  // function.
  const WorkDirectory directory = std::move(*made);

  AnalysisCommand command;
  command.executableURL = configuration.executablePath;
  command.arguments = configuration.arguments;
  command.standardInput = promptText;
  command.currentDirectoryURL = directory.path();
  // Whole configured seconds become a fractional duration: 60 becomes 60.0 s.
  command.timeout =
      std::chrono::duration<double>(static_cast<double>(configuration.timeoutSeconds));

  auto result = runner->run(command, AnalysisTool::localCommand, std::move(stop));
  if (!result) {
    // Each alternative the runner reports is moved into the same-typed alternative of Failure, so
    // launch failures, time-outs and cancellation come out unchanged.
    return makeUnexpected(
        std::visit([](auto& error) -> Failure { return std::move(error); }, result.error()));
  }
  auto markdown = answer(*result, promptText.view());
  if (!markdown) return makeUnexpected(Failure{std::move(markdown).error()});
  return std::move(*markdown);
}

std::string BridgeLocalCommandRunner::markdownFromStandardOutput(std::string_view standardOutput) {
  // repairUTF8 comes first, so the pattern and the CR LF pass see valid UTF-8. Trimming comes
  // last, so escapes and CRs at the ends no longer shield white space from it.
  const std::string decoded = text::repairUTF8(standardOutput);
  return text::trimWhitespaceAndNewlines(replacingCRLF(strippingTerminalEscapes(decoded)));
}

std::string BridgeLocalCommandRunner::strippingTerminalEscapes(std::string_view text) {
  // Most output holds no escape at all; it is answered without passing through UTF-16.
  if (text.find(kEscape) == std::string_view::npos) return std::string(text);
  // Built once, on first use, and shared by every later call; the initialisation of a
  // function-local static is thread-safe.
  static const TextPattern pattern(kTerminalEscapePattern);
  return pattern.removingAll(text);
}

std::string BridgeLocalCommandRunner::diagnosticFromStandardError(std::string_view standardError,
                                                                  std::string_view promptText) {
  if (standardError.empty()) return localized(MEVARO_TEXT("No diagnostic output."));
  // The count is of the raw bytes, however many lines survive cleaning: 42 bytes gives "42".
  std::string summary =
      localized(MEVARO_TEXT("The command wrote {1} bytes to stderr; its content was not "
                            "persisted."),
                {std::to_string(standardError.size())});

  const std::string decoded = strippingTerminalEscapes(text::repairUTF8(standardError));
  std::string line;
  // A piece replaces the candidate only if something is left after cleaning, so the loop ends on
  // the last meaningful line; a trailing blank or control-only line does not displace it.
  for (std::string_view piece : splitAtLineBreaks(decoded)) {
    if (piece.empty()) continue;
    std::string cleaned = text::trimWhitespace(withoutControlCharacters(piece));
    if (!cleaned.empty()) line = std::move(cleaned);
  }
  if (line.empty()) return summary;
  // Counted in graphemes: a 201-character line is cut to 200, and the ellipsis added after the cut
  // makes it 201.
  if (text::graphemeCount(line) > maximumDiagnosticCharacters) {
    line = text::graphemePrefix(line, maximumDiagnosticCharacters) + "\u2026";
  }
  // The line has lost its control and format characters (tabs among them), so a quote of a
  // tab-separated or mark-laden stretch of the prompt no longer looks like it; comparing once
  // more with all spacing, control and format characters gone from both catches it.
  const bool echoes =
      echoesPrompt(line, promptText) ||
      echoesPrompt(withoutSpacingOrControls(line), withoutSpacingOrControls(promptText));
  return echoes ? summary : line;
}

bool BridgeLocalCommandRunner::echoesPrompt(std::string_view line, std::string_view promptText) {
  // A line that normalises to nothing, such as only white space, cannot echo.
  const std::string normalizedLine = normalizedForEcho(line);
  if (normalizedLine.empty()) return false;
  const std::string normalizedPrompt = normalizedForEcho(promptText);
  if (normalizedPrompt.empty()) return false;

  const std::vector<std::size_t> boundaries = text::graphemeBoundaries(normalizedLine);
  // Characters are counted as one fewer than the boundaries, so the offsets include both ends of
  // the line and index bytes of normalizedLine.
  const std::size_t characters = boundaries.size() - 1;
  if (characters <= echoWindowCharacters) {
    return normalizedPrompt.find(normalizedLine) != std::string::npos;
  }
  // Slides a window one character at a time. A 20-character line gives 5 windows, starting at
  // characters 0 through 4, and the first one found in the prompt decides.
  for (std::size_t first = 0; first + echoWindowCharacters <= characters; ++first) {
    const std::size_t begin = boundaries[first];
    const std::size_t end = boundaries[first + echoWindowCharacters];
    if (normalizedPrompt.find(std::string_view(normalizedLine).substr(begin, end - begin)) !=
        std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace mevaro
