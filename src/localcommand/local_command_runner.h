#pragma once

// Runs the user's own analysis program once: the prompt goes to its standard input, and its
// standard output, cleaned of terminal control sequences and surrounding white space, is the
// analysis Markdown.

#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "analysis/analysis_command.h"
#include "analysis/run_failure.h"
#include "localcommand/local_command_availability.h"
#include "localcommand/local_command_configuration.h"
#include "platform/result.h"

namespace mevaro {

// The failures of a local command run. The alternatives are those of the bridge's run
// failure, in the same order, so the bridge passes them on as they are.
using BridgeLocalCommandRunFailure =
    std::variant<AnalysisError, BridgeLocalCommandError, CancellationError, OtherError>;

struct BridgeLocalCommandRunner {
  // The longest Markdown answered, in UTF-8 bytes, after cleaning.
  static constexpr std::size_t maximumMarkdownBytes = 1'000'000;
  // The longest line of standard error a failure message may carry, in user-perceived
  // characters; a longer one is cut and ends in "…".
  static constexpr std::size_t maximumDiagnosticCharacters = 200;
  // The length of the pieces of a diagnostic line that are looked for in the prompt.
  static constexpr std::size_t echoWindowCharacters = 16;

  // The settings as read from the store for this request.
  BridgeLocalCommandConfiguration configuration;
  // Runs the program; shared with other requests.
  std::shared_ptr<AnalysisCommandRunning> runner;

  // Runs the program with `promptText` (UTF-8, nothing added) on its standard input, in a
  // fresh working directory "Mevaro-Local-<UUID>" (mode 0700) under the user's temporary
  // directory that is removed, with its contents, before the call returns. Blocks the
  // calling thread. Failures:
  // - BridgeLocalCommandError::notSetUp when the command is not set up or turned off;
  // - AnalysisError executableNotFound / executableNotRunnable (with the configured path)
  //   when the path is relative or names nothing / names a directory or a non-executable;
  // - OtherError "FileSystemError" when the working directory cannot be created;
  // - the process runner's failures unchanged (launch failure, time-out, cancellation);
  // - AnalysisError processFailed(localCommand, exit code, diagnostic) for a non-zero exit;
  // - AnalysisError outputTooLarge when standard output holds more than
  //   maximumStructuredOutputBytes or the Markdown more than maximumMarkdownBytes;
  // - AnalysisError emptyOutput when nothing is left after cleaning.
  // No failure carries standard output, and standard error only as diagnostic() allows.
  [[nodiscard]] Result<std::string, BridgeLocalCommandRunFailure> run(
      const SharedText& promptText, std::stop_token stop = {}) const;

  // Standard output as Markdown: decoded as UTF-8 (invalid sequences become U+FFFD),
  // terminal control sequences removed, CR LF turned into LF (lone CRs stay), and white space
  // and line breaks trimmed from both ends. Nothing else changes.
  static std::string markdownFromStandardOutput(std::string_view standardOutput);

  // Removes control sequences (ESC [ … final byte), operating-system commands (ESC ] … ended
  // by BEL or ESC \) and two-character escapes (ESC followed by 0x40–0x5A or 0x5C–0x5F).
  // ESC characters that start none of these stay. Text without ESC is answered unchanged.
  static std::string strippingTerminalEscapes(std::string_view text);

  // The message of a failed run: "No diagnostic output." for empty standard error;
  // otherwise the last non-empty line of standard error (control and format characters
  // removed, horizontal white space trimmed, cut to maximumDiagnosticCharacters and then
  // ended by "…"), unless there is no such line or it echoes the prompt, in which case a
  // sentence giving only the byte count. The line echoes when echoesPrompt() says so, or
  // when it does once white space, control and format characters are removed from both
  // texts. Localized for the interface language.
  static std::string diagnosticFromStandardError(std::string_view standardError,
                                                 std::string_view promptText);

  // Whether `line` repeats part of the prompt. Both are lower-cased and their white-space runs
  // collapsed to single spaces (and trimmed); a line of at most echoWindowCharacters
  // characters echoes when the prompt contains it, a longer one when the prompt contains any
  // of its windows of echoWindowCharacters consecutive characters. Empty texts never echo.
  static bool echoesPrompt(std::string_view line, std::string_view promptText);
};

}  // namespace mevaro
