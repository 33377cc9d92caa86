/*
 * Turns one prompt into Markdown by running a command-line AI tool, and probes such tools for
 * their version and sign-in state. rawMarkdown is the frame: it checks the executable, looks up
 * the per-tool branch, creates a work directory holding the schema file, lets the branch prepare
 * and supply arguments, runs the command through `runner`, then has the branch read the outcome.
 * The returned bytes are size-checked and decoded here. Both probes build their command with
 * probeCommand. Every public operation calls requireExecutable first and needs `runner` set before
 * anything runs.
 */
#include "analysis/cli_analysis_provider.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "analysis/claude_run.h"
#include "analysis/cli_failure_text.h"
#include "analysis/cli_tool_branch.h"
#include "analysis/executable_resolver.h"
#include "analysis/file_system_error.h"
#include "platform/atomic_file.h"
#include "platform/localization.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/uuid.h"

namespace mevaro {

namespace {

// Guards toolVersion: only these three values may reach the runner, so `unrecognized` and any
// other value are refused.
bool isCommandLineTool(AnalysisTool tool) {
  return tool == AnalysisTool::codex || tool == AnalysisTool::claude ||
         tool == AnalysisTool::antigravity;
}

// The size ceiling comes first, so an oversized answer is never parsed.
Result<std::string, AnalysisFailure> decodeStructuredAnswer(const std::string& bytes) {
  if (bytes.size() > maximumStructuredOutputBytes) {
    return makeUnexpected(
        AnalysisFailure(AnalysisError::simple(AnalysisError::Kind::outputTooLarge)));
  }
  // A null callback with exceptions turned off makes malformed JSON yield a discarded value
  // instead of throwing, which the next check turns into invalidStructuredOutput.
  const nlohmann::json value = nlohmann::json::parse(bytes, nullptr, false);
  if (value.is_discarded()) {
    return makeUnexpected(AnalysisFailure(AnalysisError::invalidStructuredOutput(
        localized(MEVARO_TEXT("the answer is not valid JSON.")))));
  }
  // The decoder's own message becomes the text of invalidStructuredOutput; only the "markdown"
  // string is returned on success.
  auto decoded = decodeAnalysisMarkdown(value);
  if (!decoded) {
    return makeUnexpected(AnalysisFailure(AnalysisError::invalidStructuredOutput(decoded.error())));
  }
  return std::move(decoded->markdown);
}

AnalysisCommand probeCommand(const CLIAnalysisProvider& provider,
                             std::vector<std::string> arguments) {
  // Probes send empty standard input, run in the executable's own directory under probeTimeout,
  // and use the search path that searchPathFront derives from the executable.
  return AnalysisCommand{provider.executableURL,
                         std::move(arguments),
                         std::string(),
                         provider.executableURL.parent_path(),
                         CLIAnalysisProvider::probeTimeout,
                         AnalysisExecutableResolver::searchPathFront(provider.executableURL)};
}

// An empty path separates this refusal from requireExecutable's executableNotFound, which always
// carries the real path.
AnalysisFailure notACommandLineTool() { return AnalysisError::executableNotFound(std::string()); }

}  // namespace

Result<std::string, AnalysisFailure> CLIAnalysisProvider::rawMarkdown(const SharedText& promptText,
                                                                      std::stop_token stop) const {
  // The executable is checked before the branch lookup, so a missing file is reported even for a
  // tool that has no branch.
  if (auto ready = requireExecutable(); !ready) return makeUnexpected(std::move(ready.error()));
  const CLIToolBranch* branch = cliToolBranch(tool);
  if (branch == nullptr) return makeUnexpected(notACommandLineTool());

  // `work` refers into `directory` and stays valid only while it lives; every use below, including
  // the run, happens inside that lifetime.
  auto directory = makeTemporaryDirectory();
  if (!directory) return makeUnexpected(std::move(directory.error()));
  const std::filesystem::path& work = directory->path();

  // The schema is serialized once; the same compact bytes go into the file and stay in schemaData
  // for the branch.
  CLIRunContext context{tool,
                        executableURL,
                        model,
                        AnalysisTransport::schema().dump(),
                        work / "analysis-schema.json",
                        work / "analysis-response.json",
                        work};
  // The schema file is written before prepare and before arguments are built, so a branch may
  // refer to schemaURL in either step.
  if (auto written = writePrivate(context.schemaData, context.schemaURL); !written) {
    return makeUnexpected(std::move(written.error()));
  }

  // A copy that prepare may replace; the caller's promptText is left as it was.
  SharedText standardInput = promptText;
  if (auto prepared = branch->prepare(context, *this, standardInput, stop); !prepared) {
    return makeUnexpected(std::move(prepared.error()));
  }

  // The caller must set runner; assert checks this only in builds without NDEBUG.
  assert(runner);
  // Unlike the probes, the analysis run gets the possibly replaced prompt, the work directory as
  // its working directory, and requestTimeout.
  const AnalysisCommand command{
      executableURL,  branch->arguments(context),
      standardInput,  work,
      requestTimeout, AnalysisExecutableResolver::searchPathFront(executableURL)};
  auto result = runner->run(command, tool, std::move(stop));
  if (!result) {
    // Only a runner failure (no start, time-out, cancellation) reaches runFailed; a run that
    // finishes with any exit code goes to readResult instead.
    branch->runFailed(context);
    return makeUnexpected(std::move(result.error()));
  }

  // The branch judges exit code and output; its bytes then pass through the size ceiling and the
  // {"markdown": ...} decoding.
  auto answer = branch->readResult(context, *result);
  if (!answer) return makeUnexpected(std::move(answer.error()));
  return decodeStructuredAnswer(*answer);
}

Result<std::string, AnalysisFailure> CLIAnalysisProvider::toolVersion(std::stop_token stop) const {
  if (auto ready = requireExecutable(); !ready) return makeUnexpected(std::move(ready.error()));
  // Only the three tools are ever started; anything else would run an arbitrary program.
  if (!isCommandLineTool(tool)) return makeUnexpected(notACommandLineTool());
  assert(runner);
  auto result = runner->run(probeCommand(*this, {"--version"}), tool, std::move(stop));
  if (!result) return makeUnexpected(std::move(result.error()));
  // Only the byte count of standard error enters the failure, through diagnostic().
  if (result->exitCode != 0) {
    return makeUnexpected(AnalysisFailure(
        AnalysisError::processFailed(tool, result->exitCode, diagnostic(result->standardError))));
  }
  // Invalid UTF-8 is repaired before trimming; output of only blanks and line breaks trims to
  // empty and falls back to the display name.
  std::string version = text::trimWhitespaceAndNewlines(text::repairUTF8(result->standardOutput));
  if (version.empty()) return std::string(displayName(tool));
  return version;
}

Result<AnalysisAuthenticationStatus, AnalysisFailure> CLIAnalysisProvider::authenticationStatus(
    std::stop_token stop) const {
  if (auto ready = requireExecutable(); !ready) return makeUnexpected(std::move(ready.error()));
  std::vector<std::string> arguments;
  // The switch also acts as the tool check: any other tool returns before anything is run.
  switch (tool) {
    case AnalysisTool::claude:
      arguments = {"auth", "status"};
      break;
    case AnalysisTool::codex:
      arguments = {"login", "status"};
      break;
    case AnalysisTool::antigravity:
      arguments = {"models"};
      break;
    default:
      return makeUnexpected(notACommandLineTool());
  }
  assert(runner);
  auto result = runner->run(probeCommand(*this, std::move(arguments)), tool, std::move(stop));
  if (!result) return makeUnexpected(std::move(result.error()));
  // For Codex and Antigravity, the exit code alone decides; standard output is not read.
  if (tool != AnalysisTool::claude) {
    return result->exitCode == 0 ? AnalysisAuthenticationStatus::signedIn
                                 : AnalysisAuthenticationStatus::signedOut;
  }
  // For Claude Code a non-zero exit is an error, not signedOut; only a clean exit reaches the JSON
  // decoding.
  if (result->exitCode != 0) {
    return makeUnexpected(AnalysisFailure(
        AnalysisError::processFailed(tool, result->exitCode, diagnostic(result->standardError))));
  }
  return decodeClaudeAuthenticationStatus(result->standardOutput);
}

Result<void, AnalysisFailure> CLIAnalysisProvider::requireExecutable() const {
  struct stat info {};
  // A successful stat only shows that something exists; isExecutableFile then decides runnability,
  // so the two cases give different errors.
  if (::stat(executableURL.c_str(), &info) != 0) {
    return makeUnexpected(
        AnalysisFailure(AnalysisError::executableNotFound(executableURL.string())));
  }
  if (!isExecutableFile(executableURL)) {
    return makeUnexpected(
        AnalysisFailure(AnalysisError::executableNotRunnable(executableURL.string())));
  }
  return {};
}

Result<WorkDirectory, AnalysisFailure> CLIAnalysisProvider::makeTemporaryDirectory() {
  // On failure, the error carries the directory it tried and the numeric value of its error code.
  auto directory = WorkDirectory::create("Mevaro-AI-");
  if (!directory) {
    const auto& error = directory.error();
    return makeUnexpected(AnalysisFailure(
        fileSystemError("cannot create directory", error.directory, error.code.value())));
  }
  return std::move(*directory);
}

Result<void, AnalysisFailure> CLIAnalysisProvider::writePrivate(
    std::string_view bytes, const std::filesystem::path& location) {
  // Mode 0600 keeps the file private to the current user; a failed replacement reports the
  // location and the error code's value.
  if (const auto written = replaceFileAtomically(location, bytes, 0600); !written) {
    return makeUnexpected(
        AnalysisFailure(fileSystemError("cannot write", location, written.error().value())));
  }
  return {};
}

}  // namespace mevaro
