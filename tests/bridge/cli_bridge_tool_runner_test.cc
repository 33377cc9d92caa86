/*
 * Checks CLIBridgeToolRunner, which surveys the claude, codex and antigravity tools plus a local
 * command once one is set up, and runs a prompt through a shared command runner.
 * FakeToolMachineTest supplies a scratch machine with directories on the search path, a home bin
 * and a settings store. Tests install shell scripts or fake programs there and read back the
 * statuses or answers. processRunner builds a runner over a real AnalysisProcessRunner, while the
 * run tests use RecordingCommandRunner to capture commands without starting processes.
 * probeScript's optional log lets a test check that probes run one at a time.
 */
#include "bridge/cli_bridge_tool_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/analysis_tool.h"
#include "analysis/cli_failure_text.h"
#include "analysis/process_runner.h"
#include "bridge/chosen_tool_programs.h"
#include "bridge/fake_tools.h"
#include "platform/user_defaults.h"
#include "support/analysis_printers.h"
#include "support/files.h"
#include "support/recording_command_runner.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace mevaro {

// GoogleTest looks for these names.
// NOLINTBEGIN(readability-identifier-naming)
void PrintTo(const BridgeRunError& failure, std::ostream* os) {
  // GoogleTest finds these overloads by argument-dependent lookup, which is why they sit in mevaro
  // rather than the anonymous namespace, and uses them to print values in failed comparisons. Any
  // alternative not matched by the earlier branches prints as CancellationError.
  if (const auto* error = std::get_if<AnalysisError>(&failure)) {
    PrintTo(*error, os);
  } else if (std::holds_alternative<BridgeLocalCommandError>(failure)) {
    *os << "BridgeLocalCommandError::notSetUp";
  } else if (const auto* other = std::get_if<OtherError>(&failure)) {
    *os << "OtherError{" << other->typeName << "}";
  } else {
    *os << "CancellationError";
  }
}

// Optional strings print quoted or as "none", the three-state sign-in flag as true, false or none,
// and the local-command availability as its integer value.
void PrintTo(const BridgeToolStatus& status, std::ostream* os) {
  const auto text = [](const std::optional<std::string>& value) {
    return value ? "\"" + *value + "\"" : std::string("none");
  };
  *os << "{" << rawValue(status.tool) << ", path " << text(status.executablePath) << ", version "
      << text(status.version) << ", auth "
      << (status.isAuthenticated ? (*status.isAuthenticated ? "true" : "false") : "none")
      << ", login " << text(status.loginCommand) << ", local "
      << (status.localCommand ? std::to_string(static_cast<int>(*status.localCommand))
                              : std::string("none"))
      << "}";
}
// NOLINTEND(readability-identifier-naming)

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Answer = Result<std::string, BridgeRunError>;
using Availability = BridgeLocalCommandAvailability;
using testing::FakeToolMachine;
using testing::FakeToolMachineTest;

using testing::readFile;

// A tool that answers "--version" with one exit code and output and every other command
// (its sign-in probe) with another. With $FAKE_TOOL_LOG set it appends "begin <name> <args>"
// and "end <name> <args>" to that file around its work.
std::string probeScript(int versionExit, const std::string& versionOutput, int signInExit,
                        const std::string& signInOutput) {
  return "name=${0##*/}\n"
         "log() { if [ -n \"$FAKE_TOOL_LOG\" ]; then echo \"$1 $name $ARGS\" >> "
         "\"$FAKE_TOOL_LOG\"; fi; }\n"
         "ARGS=\"$*\"\n"
         "log begin\n"
         "if [ \"$*\" = --version ]; then out='" +
         versionOutput + "'; code=" + std::to_string(versionExit) + "; else out='" + signInOutput +
         "'; code=" + std::to_string(signInExit) +
         "; fi\n"
         "printf '%s\\n' \"$out\"\n"
         "[ \"$code\" = 0 ] || echo 'probe failed' >&2\n"
         "log end\n"
         "exit $code\n";
}

// Only the tool is set, which is what the survey gives for a tool it cannot find.
BridgeToolStatus notFound(AnalysisTool tool) {
  BridgeToolStatus status;
  status.tool = tool;
  return status;
}

// A tool found at path, with the survey's optional version, its sign-in result and its sign-in
// command.
BridgeToolStatus found(AnalysisTool tool, const fs::path& path, std::optional<std::string> version,
                       bool signedIn, std::string login) {
  BridgeToolStatus status;
  status.tool = tool;
  status.executablePath = path.string();
  status.version = std::move(version);
  status.isAuthenticated = signedIn;
  status.loginCommand = std::move(login);
  return status;
}

class CLIBridgeToolRunnerTest : public FakeToolMachineTest {
 protected:
  // A fresh runner on every call, over a real AnalysisProcessRunner given
  // maximumStructuredOutputBytes and 2s, and over the fixture's settings store.
  CLIBridgeToolRunner processRunner() const {
    return CLIBridgeToolRunner(std::make_shared<AnalysisProcessRunner>(
                                   static_cast<std::int64_t>(maximumStructuredOutputBytes), 2s),
                               store());
  }

  // The timeout is in seconds: a saved 45 reaches the command as 45s in a later test.
  void saveLocalCommand(const std::string& path, bool enabled,
                        std::vector<std::string> arguments = {}, std::int64_t timeout = 600) {
    store().save({path, std::move(arguments), timeout, enabled});
  }
};

// The survey lists the three AI tools in this order even when none is installed, and a bare status
// is not usable.
TEST_F(CLIBridgeToolRunnerTest, NothingInstalledGivesThreeBareStatuses) {
  const std::vector<BridgeToolStatus> statuses = processRunner().toolStatuses();
  EXPECT_EQ(statuses, (std::vector<BridgeToolStatus>{notFound(AnalysisTool::claude),
                                                     notFound(AnalysisTool::codex),
                                                     notFound(AnalysisTool::antigravity)}));
  for (const BridgeToolStatus& status : statuses) EXPECT_FALSE(status.isUsable());
}

// Every tool installed and signed in, found in three different places; claude's directory
// has a single quote in its name. The probes run one tool after another, in survey order.
TEST_F(CLIBridgeToolRunnerTest, SurveysEveryToolInOrderOneProbeAfterAnother) {
  // The sign-in command shell-quotes the path, and the quote in "it's" becomes '\'' (close,
  // escaped quote, reopen), giving '<root>/it'\''s/claude' auth login. Each tool has its own
  // sign-in command: "auth login" for claude, "login" for codex and the bare path for agy.
  const fs::path quoted = machine_.root() / "it's";
  machine_.addToPath(quoted);
  const fs::path claude = FakeToolMachine::installScript(
      quoted / "claude", probeScript(0, "2.1.0", 0, R"({"loggedIn":true})"));
  const fs::path codex = FakeToolMachine::installScript(machine_.homeBin() / "codex",
                                                        probeScript(0, "codex-cli 0.50.0", 0, ""));
  const fs::path agy =
      FakeToolMachine::installScript(machine_.bin() / "agy", probeScript(0, "1.4.2", 0, "gemini"));
  const fs::path log = machine_.root() / "probes.log";
  testing::ScopedEnv env;
  env.set("FAKE_TOOL_LOG", log.string());

  const std::vector<BridgeToolStatus> statuses = processRunner().toolStatuses();

  const std::string quotedRoot = "'" + machine_.root().string();
  EXPECT_EQ(statuses,
            (std::vector<BridgeToolStatus>{
                found(AnalysisTool::claude, claude, "2.1.0", true,
                      quotedRoot + "/it'\\''s/claude' auth login"),
                found(AnalysisTool::codex, codex, "codex-cli 0.50.0", true,
                      "'" + codex.string() + "' login"),
                found(AnalysisTool::antigravity, agy, "1.4.2", true, "'" + agy.string() + "'"),
            }));
  // Each begin is followed by its own end before the next begin, so no two probes overlap; every
  // tool gets a version probe, then a sign-in probe: "auth status", "login status" and "models".
  EXPECT_EQ(readFile(log),
            "begin claude --version\nend claude --version\n"
            "begin claude auth status\nend claude auth status\n"
            "begin codex --version\nend codex --version\n"
            "begin codex login status\nend codex login status\n"
            "begin agy --version\nend agy --version\n"
            "begin agy models\nend agy models\n");
}

// A failing version probe only drops the version; a failing or negative sign-in probe only
// makes the tool unusable. Path and sign-in command stay in every case.
TEST_F(CLIBridgeToolRunnerTest, ProbeOutcomesShapeTheStatus) {
  // claude counts as signed in only when its probe succeeds and prints a status such as
  // {"loggedIn":true}; plain "Logged in" text is not enough. A failed version probe leaves the
  // version empty but keeps the sign-in, and agy with an empty version reports "Antigravity".
  static const struct {
    const char* name;
    AnalysisTool tool;
    const char* claudeMode;  // use the fake claude program in this mode; else `script`
    std::string script;
    std::optional<std::string> version;
    bool signedIn;
  } kCases[] = {
      {"claude signed in", AnalysisTool::claude, "structured", "", "2.1.9 (Claude Code)", true},
      {"claude reports no sign-in", AnalysisTool::claude, "not-signed-in", "",
       "2.1.9 (Claude Code)", false},
      {"claude sign-in probe exits with an error", AnalysisTool::claude, nullptr,
       probeScript(0, "2.1.0", 1, ""), "2.1.0", false},
      {"claude sign-in probe prints no status", AnalysisTool::claude, nullptr,
       probeScript(0, "2.1.0", 0, "Logged in"), "2.1.0", false},
      {"claude version probe fails", AnalysisTool::claude, nullptr,
       probeScript(2, "", 0, R"({"loggedIn":true})"), std::nullopt, true},
      {"codex signed out", AnalysisTool::codex, nullptr, probeScript(0, "0.50.0", 1, ""), "0.50.0",
       false},
      {"agy with an empty version", AnalysisTool::antigravity, nullptr, probeScript(0, "", 0, ""),
       "Antigravity", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path path = machine_.homeBin() / std::string(rawValue(c.tool));
    testing::ScopedEnv env;
    // claudeMode selects the fake-claude program and its FAKE_CLAUDE_MODE; every other case
    // installs its script at the same path.
    if (c.claudeMode) {
      FakeToolMachine::installFake("fake-claude", path);
      env.set("FAKE_CLAUDE_MODE", c.claudeMode);
    } else {
      FakeToolMachine::installScript(path, c.script);
    }

    const std::vector<BridgeToolStatus> statuses = processRunner().toolStatuses();
    // Removed right after the survey so the next case finds only its own tool.
    fs::remove(path);

    ASSERT_EQ(statuses.size(), 3u);
    for (const BridgeToolStatus& status : statuses) {
      if (status.tool != c.tool) {
        EXPECT_EQ(status, notFound(status.tool));
        continue;
      }
      EXPECT_EQ(status, found(c.tool, path, c.version, c.signedIn, loginCommand(path, c.tool)));
      EXPECT_EQ(status.isUsable(), c.signedIn);
    }
  }
}

// The settings are read afresh for every survey: one runner sees each saved state.
TEST_F(CLIBridgeToolRunnerTest, TheLocalCommandJoinsTheSurveyOnceSetUp) {
  const fs::path program = FakeToolMachine::installScript(machine_.bin() / "summarise", "exit 0\n");
  CLIBridgeToolRunner runner = processRunner();
  const struct {
    const char* name;
    std::string path;
    bool enabled;
    std::optional<Availability> expected;  // nothing: no fourth status
  } kCases[] = {
      {"never set up", "", true, std::nullopt},
      {"saved but turned off", program.string(), false, Availability::disabled},
      {"path that does not exist", (machine_.bin() / "missing").string(), true,
       Availability::notFound},
      {"directory", machine_.bin().string(), true, Availability::notExecutable},
      {"ready", program.string(), true, Availability::ready},
  };
  // An empty path counts as never set up and adds no fourth status. Any saved path adds one:
  // turned off gives disabled even though the program exists, a missing file gives notFound, and a
  // directory gives notExecutable. Only ready is usable.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    saveLocalCommand(c.path, c.enabled);
    const std::vector<BridgeToolStatus> statuses = runner.toolStatuses();
    if (!c.expected) {
      EXPECT_EQ(statuses.size(), 3u);
      continue;
    }
    // The local command, when present, comes fourth, after the three AI tools.
    ASSERT_EQ(statuses.size(), 4u);
    BridgeToolStatus expected;
    expected.tool = AnalysisTool::localCommand;
    expected.executablePath = c.path;
    expected.localCommand = c.expected;
    EXPECT_EQ(statuses[3], expected);
    EXPECT_EQ(statuses[3].isUsable(), *c.expected == Availability::ready);
  }
}

// A chosen program is the only place looked at, read afresh for every survey and run; once
// forgotten, the search finds the tool again.
TEST_F(CLIBridgeToolRunnerTest, AChosenProgramTakesThePlaceOfTheSearch) {
  const fs::path searched = machine_.homeBin() / "codex";
  FakeToolMachine::installScript(searched, probeScript(0, "0.50.0", 0, ""));
  const fs::path chosen = machine_.root() / "elsewhere" / "my-codex";
  fs::create_directories(chosen.parent_path());
  FakeToolMachine::installScript(chosen, probeScript(0, "0.60.0", 0, ""));
  ChosenToolPrograms programs(store().defaults());
  CLIBridgeToolRunner runner = processRunner();
  // codex is at index 1 of the survey.
  const auto codexStatus = [&] { return runner.toolStatuses().at(1); };

  // The surrounding spaces and line break are trimmed before storing, as the next check shows.
  programs.choose(AnalysisTool::codex, "  " + chosen.string() + "\n");
  EXPECT_EQ(programs.path(AnalysisTool::codex), chosen.string());
  EXPECT_EQ(codexStatus(), found(AnalysisTool::codex, chosen, "0.60.0", true,
                                 loginCommand(chosen, AnalysisTool::codex)));

  // Without execute permission the chosen program is not used and no search takes its place, so
  // codex reads as not found although the searched copy still exists; run then reports the bare
  // command name.
  fs::permissions(chosen, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(codexStatus(), notFound(AnalysisTool::codex));
  EXPECT_EQ(runner.run(AnalysisTool::codex, {}, "prompt", {}),
            Answer(makeUnexpected(BridgeRunError(AnalysisError::executableNotFound("codex")))));

  // A directory is stored as chosen, yet the tool still reads as not found.
  programs.choose(AnalysisTool::codex, chosen.parent_path().string());
  EXPECT_EQ(codexStatus(), notFound(AnalysisTool::codex));
  EXPECT_EQ(
      programs.all(),
      (std::map<AnalysisTool, std::string>{{AnalysisTool::codex, chosen.parent_path().string()}}));

  programs.forget(AnalysisTool::codex);
  // Reads the key through a new UserDefaults over the settings file, so its absence is checked in
  // the file itself.
  EXPECT_EQ(UserDefaults(machine_.root() / "defaults.json")
                .string(ChosenToolPrograms::key(AnalysisTool::codex)),
            std::nullopt);
  EXPECT_TRUE(programs.all().empty());
  EXPECT_EQ(codexStatus(), found(AnalysisTool::codex, searched, "0.50.0", true,
                                 loginCommand(searched, AnalysisTool::codex)));
}

// A missing AI tool fails with executableNotFound naming its command rather than a path, whatever
// model is asked for.
TEST_F(CLIBridgeToolRunnerTest, RunWithAMissingToolNamesItsCommand) {
  CLIBridgeToolRunner runner = processRunner();
  for (const AnalysisTool tool :
       {AnalysisTool::claude, AnalysisTool::codex, AnalysisTool::antigravity}) {
    SCOPED_TRACE(rawValue(tool));
    EXPECT_EQ(runner.run(tool, "gpt-5", "prompt", {}),
              Answer(makeUnexpected(
                  BridgeRunError(AnalysisError::executableNotFound(std::string(rawValue(tool)))))));
  }
}

// The value that follows "--model" in the arguments a fake tool recorded, or nothing.
std::optional<std::string> modelArgument(const fs::path& argvFile) {
  // A missing or unparsable record returns a marker string rather than nothing, so it cannot pass
  // for a case that expects no model; the loop stops one short of the end because "--model" needs
  // a value after it.
  const nlohmann::json argv = nlohmann::json::parse(readFile(argvFile), nullptr, false);
  if (!argv.is_array()) return "(no arguments recorded)";
  for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
    if (argv[i] == "--model") return argv[i + 1].get<std::string>();
  }
  return std::nullopt;
}

// What the tool receives as its model, read back from the arguments it was started with.
TEST_F(CLIBridgeToolRunnerTest, TheModelNameIsTrimmedAndEmptyMeansNone) {
  FakeToolMachine::installFake("fake-claude", machine_.homeBin() / "claude");
  FakeToolMachine::installFake("fake-codex", machine_.bin() / "codex");
  const fs::path record = machine_.root() / "run";
  testing::ScopedEnv env;
  env.set("FAKE_CLAUDE_RECORD", record.string());
  env.set("FAKE_CODEX_RECORD", record.string());
  CLIBridgeToolRunner runner = processRunner();

  static const struct {
    const char* name;
    AnalysisTool tool;
    std::optional<std::string> model;
    std::optional<std::string> passed;
    const char* answer;
  } kCases[] = {
      {"spaces around", AnalysisTool::codex, " gpt-5 ", "gpt-5", "# Codex\n\n4 bytes"},
      {"only spaces", AnalysisTool::codex, "  ", std::nullopt, "# Codex\n\n4 bytes"},
      {"none", AnalysisTool::codex, std::nullopt, std::nullopt, "# Codex\n\n4 bytes"},
      {"line breaks and tabs around", AnalysisTool::claude, "\r\n\tsonnet\n", "sonnet",
       "# Analysis\n\n4 bytes"},
      {"only line breaks", AnalysisTool::claude, "\n\u2028", std::nullopt, "# Analysis\n\n4 bytes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Deleting the previous record keeps a stale one from satisfying this case.
    fs::remove(record.string() + ".argv");
    EXPECT_EQ(runner.run(c.tool, c.model, "four", {}), Answer(c.answer));
    EXPECT_EQ(modelArgument(record.string() + ".argv"), c.passed);
  }
}

// Every process goes through the one shared runner: an AI tool with the long analysis limit,
// the local command with its configured executable, arguments and limit (and no model).
TEST_F(CLIBridgeToolRunnerTest, RunsGoThroughTheSharedRunnerWithTheirTimeLimits) {
  const fs::path claude = FakeToolMachine::installScript(machine_.homeBin() / "claude", "exit 0\n");
  const fs::path local = FakeToolMachine::installScript(machine_.bin() / "summarise", "exit 0\n");
  saveLocalCommand(local.string(), true, {"--fast", " two "}, 45);
  auto recorder = std::make_shared<testing::RecordingCommandRunner>();
  // Answers by executable name without starting a process: claude gets structured JSON whose
  // markdown becomes the answer, and the local command gets plain text whose surrounding spaces
  // the runner trims, leaving "from local".
  recorder->respond = [](const AnalysisCommand& command) {
    const bool isClaude = command.executableURL.filename() == "claude";
    return testing::RecordingCommandRunner::Response(AnalysisCommandResult{
        0, isClaude ? R"({"structured_output":{"markdown":"from claude"}})" : " from local\n", ""});
  };
  CLIBridgeToolRunner runner(recorder, store());

  EXPECT_EQ(runner.run(AnalysisTool::claude, std::nullopt, "prompt one", {}),
            Answer("from claude"));
  // The model "ignored" is not used for the local command; both prompts reach their process
  // through standard input.
  EXPECT_EQ(runner.run(AnalysisTool::localCommand, "ignored", "prompt two", {}),
            Answer("from local"));

  const std::vector<testing::RecordingCommandRunner::Call> calls = recorder->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tool, AnalysisTool::claude);
  EXPECT_EQ(calls[0].command.executableURL, claude);
  EXPECT_EQ(calls[0].command.standardInput, "prompt one");
  // AI tools get a 600-second limit; the local command gets its saved 45 seconds and its arguments
  // unchanged, spaces included.
  EXPECT_EQ(calls[0].command.timeout, 600s);
  EXPECT_EQ(calls[1].tool, AnalysisTool::localCommand);
  EXPECT_EQ(calls[1].command.executableURL, local);
  EXPECT_EQ(calls[1].command.arguments, (std::vector<std::string>{"--fast", " two "}));
  EXPECT_EQ(calls[1].command.standardInput, "prompt two");
  EXPECT_EQ(calls[1].command.timeout, 45s);
}

// Both local-command failures are detected before any process starts, so the recorder sees no
// calls. A turned-off command gives the same BridgeLocalCommandError as one never set up, while a
// deleted program gives executableNotFound with its full path, unlike the AI tools' bare command
// name.
TEST_F(CLIBridgeToolRunnerTest, LocalCommandFailuresPassUnchanged) {
  const fs::path program = machine_.bin() / "summarise";
  const struct {
    const char* name;
    bool install;
    bool enabled;
    BridgeRunError expected;
  } kCases[] = {
      {"turned off", true, false, BridgeLocalCommandError{}},
      {"deleted after it was set up", false, true,
       AnalysisError::executableNotFound(program.string())},
  };
  auto recorder = std::make_shared<testing::RecordingCommandRunner>();
  CLIBridgeToolRunner runner(recorder, store());

  EXPECT_EQ(runner.run(AnalysisTool::localCommand, std::nullopt, "prompt", {}),
            Answer(makeUnexpected(BridgeRunError(BridgeLocalCommandError{}))))
      << "never set up";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Removing first lets each case decide for itself whether the program exists.
    fs::remove(program);
    if (c.install) FakeToolMachine::installScript(program, "exit 0\n");
    saveLocalCommand(program.string(), c.enabled);
    EXPECT_EQ(runner.run(AnalysisTool::localCommand, std::nullopt, "prompt", {}),
              Answer(makeUnexpected(c.expected)));
  }
  EXPECT_TRUE(recorder->calls().empty());
}

}  // namespace
}  // namespace mevaro
