#pragma once

// The bridge's BridgeToolRunning: surveys the bridged tools and runs one analysis with one
// of them. Claude Code, Codex and Antigravity are found with AnalysisExecutableResolver and
// run through a CLIAnalysisProvider; the local command runs through a
// BridgeLocalCommandRunner. The local command's settings are read from the store afresh for
// every survey and every run, so a change made in the settings window counts at once.
//
// Immutable after construction: any number of surveys and runs may go on at once, from any
// threads. Both operations block the calling thread.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "analysis/analysis_command.h"
#include "bridge/chosen_tool_programs.h"
#include "bridge/tool_running.h"
#include "localcommand/local_command_store.h"

namespace mevaro {

class CLIBridgeToolRunner final : public BridgeToolRunning {
 public:
  // The time limit of one analysis with Claude Code, Codex or Antigravity. The local command
  // has its own, from its settings.
  static constexpr std::chrono::seconds requestTimeout{600};

  // `runner` runs every process of every survey and run; it must be set and be safe for
  // concurrent use.
  CLIBridgeToolRunner(std::shared_ptr<AnalysisCommandRunning> runner,
                      BridgeLocalCommandStore localCommands);

  const std::shared_ptr<AnalysisCommandRunning>& runner() const { return runner_; }
  const BridgeLocalCommandStore& localCommands() const { return localCommands_; }
  // The programs the user chose for tools the search did not find, kept in the same domain
  // as the local command; read afresh for every survey and every run.
  ChosenToolPrograms chosenPrograms() const {
    return ChosenToolPrograms(localCommands_.defaults());
  }

  // Claude Code, Codex and Antigravity are looked for at their chosen program when there is
  // one (and only there), else through the search.
  //
  // One status per tool, strictly in the order claude, codex, agy, then the local command,
  // probing one tool after the other. A tool that is not found has only `tool` set. A found
  // tool has its path, its version (absent when the version probe fails), whether it is
  // signed in (false when the sign-in probe fails) and its sign-in command line. The local
  // command appears only once it is set up, with its configured path and its readiness.
  // Three or four entries; never fails.
  std::vector<BridgeToolStatus> toolStatuses() override;

  // Reads the login shell's PATH with the runner (LoginShellSearchPath::refresh).
  bool refreshSearchPath() override;

  // The local command: the local command runner with the current settings; `model` is
  // ignored and its failures (BridgeLocalCommandError::notSetUp included) pass unchanged.
  // Any other tool: executableNotFound with the tool's command name ("claude", "codex",
  // "agy") when no executable is found; otherwise the provider's answer or failure, with
  // `model` trimmed of white space and line breaks (empty meaning the tool's default) and
  // a time limit of requestTimeout. `stop` reaches the process run.
  [[nodiscard]] Result<std::string, BridgeRunError> run(AnalysisTool tool,
                                                        const std::optional<std::string>& model,
                                                        const SharedText& promptText,
                                                        std::stop_token stop) override;

 private:
  std::shared_ptr<AnalysisCommandRunning> runner_;
  BridgeLocalCommandStore localCommands_;
};

}  // namespace mevaro
