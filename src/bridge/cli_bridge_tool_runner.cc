/*
 * Surveys and runs the bridged tools. For Claude Code, Codex and Antigravity, the chosen program,
 * if any, goes to AnalysisExecutableResolver. The executable it finds goes into a
 * CLIAnalysisProvider, and both the status probe and the analysis run use that provider with the
 * shared process runner. The local command takes another path: its status comes from the store's
 * configuration, and each run uses a BridgeLocalCommandRunner built for that call. Chosen programs
 * and local-command settings are read again on every call, so only the runner and the store are
 * kept.
 */
#include "bridge/cli_bridge_tool_runner.h"

#include <cassert>
#include <filesystem>
#include <map>
#include <type_traits>
#include <utility>

#include "analysis/cli_analysis_provider.h"
#include "analysis/cli_failure_text.h"
#include "analysis/executable_resolver.h"
#include "analysis/login_shell_path.h"
#include "bridge/chosen_tool_programs.h"
#include "bridge/request_handler.h"
#include "localcommand/local_command_runner.h"
#include "platform/text.h"

namespace mevaro {

// The local command's failures are handed on as they are; that needs the two variants to
// stay one type.
static_assert(std::is_same_v<BridgeLocalCommandRunFailure, BridgeRunError>);

namespace {

// Every provider gets the same fixed time limit.
CLIAnalysisProvider makeProvider(AnalysisTool tool, std::filesystem::path executable,
                                 std::optional<std::string> model,
                                 std::shared_ptr<AnalysisCommandRunning> runner) {
  CLIAnalysisProvider provider;
  provider.tool = tool;
  provider.executableURL = std::move(executable);
  provider.model = std::move(model);
  provider.runner = std::move(runner);
  provider.requestTimeout = CLIBridgeToolRunner::requestTimeout;
  return provider;
}

BridgeToolStatus probe(AnalysisTool tool, const std::string& chosenPath,
                       const std::shared_ptr<AnalysisCommandRunning>& runner) {
  BridgeToolStatus status;
  status.tool = tool;
  std::optional<std::filesystem::path> executable =
      AnalysisExecutableResolver::resolve(tool, chosenPath);
  // A tool that is not resolved returns with only `tool` set, and no process is run for it.
  if (!executable) return status;

  const CLIAnalysisProvider provider = makeProvider(tool, *executable, std::nullopt, runner);
  Result<std::string, AnalysisFailure> version = provider.toolVersion();
  if (version) status.version = std::move(*version);
  // A probe that cannot tell counts as signed out: the user then sees the sign-in command,
  // which is the useful next step either way.
  const Result<AnalysisAuthenticationStatus, AnalysisFailure> signIn =
      provider.authenticationStatus();
  // When the sign-in probe fails, signIn holds an error, so the && yields false without reading a
  // missing value.
  status.isAuthenticated = signIn && *signIn == AnalysisAuthenticationStatus::signedIn;
  status.loginCommand = loginCommand(*executable, tool);
  status.executablePath = executable->string();
  return status;
}

std::optional<BridgeToolStatus> localCommandStatus(const BridgeLocalCommandStore& store) {
  const BridgeLocalCommandConfiguration configuration = store.configuration();
  const BridgeLocalCommandAvailability availability = configuration.availability();
  // A local command that is not set up gives no entry, which is why a survey can have three
  // entries instead of four.
  if (availability == BridgeLocalCommandAvailability::notSetUp) return std::nullopt;
  BridgeToolStatus status;
  status.tool = AnalysisTool::localCommand;
  status.executablePath = configuration.executablePath;
  status.localCommand = availability;
  return status;
}

}  // namespace

CLIBridgeToolRunner::CLIBridgeToolRunner(std::shared_ptr<AnalysisCommandRunning> runner,
                                         BridgeLocalCommandStore localCommands)
    : runner_(std::move(runner)), localCommands_(std::move(localCommands)) {
  assert(runner_ != nullptr);
}

std::vector<BridgeToolStatus> CLIBridgeToolRunner::toolStatuses() {
  std::vector<BridgeToolStatus> statuses;
  // One snapshot of the domain serves the whole survey, so every tool is probed against the same
  // set of choices even if one changes during the survey.
  const std::map<AnalysisTool, std::string> chosen = chosenPrograms().all();
  for (const AnalysisTool tool : BridgeRequestHandler::bridgedTools()) {
    if (tool == AnalysisTool::localCommand) {
      if (std::optional<BridgeToolStatus> local = localCommandStatus(localCommands_)) {
        statuses.push_back(std::move(*local));
      }
    } else {
      const auto found = chosen.find(tool);
      // An empty string stands for no chosen program, the same value ChosenToolPrograms::path
      // returns when none is stored.
      statuses.push_back(probe(tool, found == chosen.end() ? "" : found->second, runner_));
    }
  }
  return statuses;
}

bool CLIBridgeToolRunner::refreshSearchPath() { return LoginShellSearchPath::refresh(*runner_); }

Result<std::string, BridgeRunError> CLIBridgeToolRunner::run(
    AnalysisTool tool, const std::optional<std::string>& model, const SharedText& promptText,
    std::stop_token stop) {
  if (tool == AnalysisTool::localCommand) {
    // Built on each run so the latest saved configuration applies. Its result is returned
    // unchanged because the two error types are the same (see the static_assert).
    const BridgeLocalCommandRunner local{localCommands_.configuration(), runner_};
    return local.run(promptText, std::move(stop));
  }

  std::optional<std::filesystem::path> executable =
      AnalysisExecutableResolver::resolve(tool, chosenPrograms().path(tool));
  if (!executable) {
    return makeUnexpected(
        BridgeRunError(AnalysisError::executableNotFound(std::string(rawValue(tool)))));
  }

  std::optional<std::string> modelName;
  if (model) {
    std::string trimmed = text::trimWhitespaceAndNewlines(*model);
    // For example, a model of "  \n" trims to empty and leaves modelName unset, so the tool runs
    // with its default model.
    if (!trimmed.empty()) modelName = std::move(trimmed);
  }

  const CLIAnalysisProvider provider =
      makeProvider(tool, std::move(*executable), std::move(modelName), runner_);
  Result<std::string, AnalysisFailure> markdown = provider.rawMarkdown(promptText, std::move(stop));
  // Provider failures are converted to the bridge's error type, and a success is moved out so a
  // long answer is not copied.
  if (!markdown) return makeUnexpected(toBridgeRunError(std::move(markdown.error())));
  return std::move(*markdown);
}

}  // namespace mevaro
