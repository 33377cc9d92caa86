#pragma once

// Turns one prompt into one Markdown analysis by running a command-line AI tool (Claude
// Code, Codex or Antigravity), and probes such a tool for its version and sign-in.
//
// Every analysis gets a new private work directory "Mevaro-AI-<UUID>" (mode 0700) in the
// user's temporary directory, holding the answer's JSON Schema (mode 0600); it is the tool's
// working directory and is removed when the call ends, however it ends. Nothing that a
// tool writes to standard error, and nothing that could echo the prompt, reaches an error.
//
// A provider is a value that holds no state between calls; every operation blocks the
// calling thread and may run concurrently with others on the same or another provider.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "analysis/analysis_command.h"
#include "analysis/analysis_tool.h"
#include "analysis/run_failure.h"
#include "platform/result.h"
#include "platform/work_directory.h"

namespace mevaro {

// The answer of the sign-in probe.
enum class AnalysisAuthenticationStatus {
  signedIn,   // the tool reports a usable sign-in
  signedOut,  // the tool reports no usable sign-in, or its report cannot be read
};

struct CLIAnalysisProvider {
  // The time limit of each probe run.
  static constexpr std::chrono::seconds probeTimeout{15};

  AnalysisTool tool = AnalysisTool::unrecognized;       // codex, claude or antigravity
  std::filesystem::path executableURL;                  // as found by AnalysisExecutableResolver
  std::optional<std::string> model;                     // absent: the tool's default model
  std::shared_ptr<AnalysisCommandRunning> runner;       // runs every process; must be set
  std::chrono::duration<double> requestTimeout{600.0};  // time limit of an analysis run

  // Runs the tool on `promptText` (sent as UTF-8 on standard input) and answers the
  // "markdown" string of its structured answer, unchanged (not trimmed, may be empty).
  // Failures: executableNotFound / executableNotRunnable; OtherError "FileSystemError" when
  // the work directory or a private file cannot be written; the runner's failures unchanged
  // (processLaunchFailed, processTimedOut, CancellationError); the tool's own failures
  // (processFailed, authenticationRequired, invalidStructuredOutput); outputTooLarge when
  // the structured answer exceeds maximumStructuredOutputBytes. A tool that is not one of
  // the three fails with executableNotFound and an empty path, without running anything.
  [[nodiscard]] Result<std::string, AnalysisFailure> rawMarkdown(const SharedText& promptText,
                                                                 std::stop_token stop = {}) const;

  // Runs "<executable> --version" (empty input, 15 s, in the executable's directory) and
  // answers its standard output decoded as UTF-8 (invalid sequences become U+FFFD) with
  // white space and line breaks trimmed from both ends; the tool's display name when
  // nothing is left. Exit code not 0: processFailed with the standard-error diagnostic.
  [[nodiscard]] Result<std::string, AnalysisFailure> toolVersion(std::stop_token stop = {}) const;

  // Runs the tool's sign-in status command ("auth status" for Claude Code, "login status"
  // for Codex, "models" for Antigravity; empty input, 15 s, in the executable's directory).
  // Claude Code: exit code not 0 fails with processFailed and the standard-error diagnostic;
  // otherwise a JSON object with a boolean "loggedIn" decides, and anything else is
  // signedOut. Codex and Antigravity: exit code 0 is signedIn, any other signedOut.
  [[nodiscard]] Result<AnalysisAuthenticationStatus, AnalysisFailure> authenticationStatus(
      std::stop_token stop = {}) const;

  // executableNotFound(path) when nothing exists at executableURL (a dangling link
  // included); executableNotRunnable(path) when it exists but is not a file the current
  // user may execute.
  [[nodiscard]] Result<void, AnalysisFailure> requireExecutable() const;

  // Creates "Mevaro-AI-" + an upper-case UUID in paths::temporaryDirectory() with mode 0700,
  // without creating missing parents. Failure: OtherError "FileSystemError".
  [[nodiscard]] static Result<WorkDirectory, AnalysisFailure> makeTemporaryDirectory();

  // Writes `bytes` to `location` atomically (a temporary file in the same directory, then
  // renamed into place) with mode 0600. Failure: OtherError "FileSystemError".
  [[nodiscard]] static Result<void, AnalysisFailure> writePrivate(
      std::string_view bytes, const std::filesystem::path& location);
};

}  // namespace mevaro
