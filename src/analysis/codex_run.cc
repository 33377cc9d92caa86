/*
 * Builds the argument vector for `codex exec` and reads the response file that Codex writes its
 * final message to. CodexBranch only forwards its context's schema path, response path and model
 * to the two free functions below. codexBranch hands out one shared instance. The answer comes
 * from the response file, never from standard output.
 */
#include "analysis/codex_run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "analysis/cli_failure_text.h"
#include "analysis/file_system_error.h"
#include "platform/file_reader.h"
#include "platform/localization.h"
#include "platform/text.h"

namespace mevaro {

namespace {

// Every Codex process failure carries the codex tool and the run's exit code.
AnalysisFailure failed(std::int32_t exitCode, std::string message) {
  return AnalysisError::processFailed(AnalysisTool::codex, exitCode, std::move(message));
}

class CodexBranch final : public CLIToolBranch {
 public:
  std::vector<std::string> arguments(const CLIRunContext& context) const override {
    return codexArguments(context.schemaURL, context.responseURL, context.model);
  }
  Result<std::string, AnalysisFailure> readResult(
      const CLIRunContext& context, const AnalysisCommandResult& result) const override {
    return readCodexResult(result, context.responseURL);
  }
};

}  // namespace

std::vector<std::string> codexArguments(const std::filesystem::path& schemaURL,
                                        const std::filesystem::path& responseURL,
                                        const std::optional<std::string>& model) {
  // The argument count adds up as 6 leading words, 34 for the 17 features, 8 for search, schema,
  // response and color, and the final "-": 49.
  std::vector<std::string> arguments = {"exec",      "--ephemeral", "--skip-git-repo-check",
                                        "--sandbox", "read-only",   "--ignore-user-config"};
  // Each feature becomes two arguments, for example "-c" and "features.hooks=false".
  for (const std::string_view feature : codexDisabledFeatures) {
    arguments.emplace_back("-c");
    arguments.push_back("features." + std::string(feature) + "=false");
  }
  // The raw string keeps the double quotes, so Codex receives web_search="disabled" with the value
  // quoted.
  arguments.insert(arguments.end(),
                   {"-c", R"(web_search="disabled")", "--output-schema", schemaURL.string(),
                    "--output-last-message", responseURL.string(), "--color", "never"});
  if (model) {
    arguments.emplace_back("--model");
    arguments.push_back(*model);
  }
  // "-" stays last; the optional model pair is appended before it.
  arguments.emplace_back("-");
  return arguments;
}

Result<std::string, AnalysisFailure> readCodexResult(const AnalysisCommandResult& result,
                                                     const std::filesystem::path& responseURL) {
  // A failed exit is judged before the response file is looked at, so the file is not read after a
  // failed run.
  if (result.exitCode != 0) {
    // An older Codex rejects the option that keeps the user's configuration out; retrying
    // without it would run with that configuration, so the user is asked to update instead.
    if (text::repairUTF8(result.standardError).find("--ignore-user-config") != std::string::npos) {
      return makeUnexpected(failed(
          result.exitCode, localized(MEVARO_TEXT("This version of Codex cannot run without the "
                                                 "user's configuration. Update Codex and try "
                                                 "again."))));
    }
    return makeUnexpected(failed(result.exitCode, diagnostic(result.standardError)));
  }

  struct stat info {};
  if (::stat(responseURL.c_str(), &info) != 0) {
    // errno is read straight after stat; only "no such file" and "not a directory" count as a
    // missing response, and every other error is a file-system failure.
    if (errno == ENOENT || errno == ENOTDIR) {
      return makeUnexpected(AnalysisFailure(AnalysisError::invalidStructuredOutput(
          localized(MEVARO_TEXT("Codex did not create its structured response file.")))));
    }
    return makeUnexpected(
        AnalysisFailure(fileSystemError("cannot read attributes of", responseURL, errno)));
  }
  // Only a regular file has a meaningful size; for anything else the capped read below and
  // the provider's ceiling do the same job.
  if (S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) > maximumStructuredOutputBytes) {
    return makeUnexpected(
        AnalysisFailure(AnalysisError::simple(AnalysisError::Kind::outputTooLarge)));
  }
  // Reading one byte past the ceiling lets the provider see an overflow: with a ceiling of N, a
  // file that yields N + 1 bytes is refused as outputTooLarge.
  auto bytes = readFileAtMost(responseURL, maximumStructuredOutputBytes + 1);
  if (!bytes) {
    return makeUnexpected(
        AnalysisFailure(fileSystemError("cannot read", responseURL, bytes.error().value())));
  }
  return std::move(*bytes);
}

// A function-local static is initialized once, even when called from several threads, and lives
// for the rest of the program.
const CLIToolBranch& codexBranch() {
  static const CodexBranch branch;
  return branch;
}

}  // namespace mevaro
