/*
 * Tests CLIAnalysisProvider against a RecordingCommandRunner, which records each command it is
 * given and returns a scripted response instead of starting a process. The fixture writes a stub
 * script with owner execute bits into a temporary bin directory and points the provider at it, so
 * the executable checks pass while the runner alone decides how each run ends. The tests cover
 * several behaviours: the private work directory and schema file that rawMarkdown prepares and
 * removes however the run ends, decoding of the structured answer up to
 * maximumStructuredOutputBytes, and refusal of missing or non-runnable executables. They also
 * cover file-system failures, writePrivate, the version and sign-in probes, and the rule that no
 * error text repeats the prompt.
 */
#include "analysis/cli_analysis_provider.h"

#include <gtest/gtest.h>

#include "analysis/claude_run.h"
#include "analysis/executable_resolver.h"
#include "platform/paths.h"
#include "support/analysis_printers.h"
#include "support/file_size_limit.h"
#include "support/files.h"
#include "support/prompt_privacy.h"
#include "support/recording_command_runner.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/work_directories.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;
using testing::RecordingCommandRunner;
using Response = RecordingCommandRunner::Response;
using Answer = Result<std::string, AnalysisFailure>;

// The exact schema text the provider must write into analysis-schema.json and hand to
// claudeArguments; its 114 bytes, asserted in the first test, are also what the 16-byte file-size
// limit in the full-disk test is too small for.
const std::string kSchema =
    R"({"additionalProperties":false,"properties":{"markdown":{"type":"string"}},"required":["markdown"],"type":"object"})";

using testing::permissionBits;
using testing::readFile;
using testing::workDirectoriesLeft;
using testing::writeFile;

// Response for a process that ran to completion: exit code, standard output and standard error,
// with standard error empty unless given.
Response exited(int code, std::string out, std::string err = {}) {
  return AnalysisCommandResult{code, std::move(out), std::move(err)};
}

// Response for a run the runner itself could not finish (time-out, cancellation, failed launch),
// so there is no exit code to report.
Response failure(AnalysisFailure error) { return makeUnexpected(std::move(error)); }

class CLIAnalysisProviderTest : public ::testing::Test {
 protected:
  // The stub gets owner read, write and execute bits so the provider's executable check accepts
  // it; it is never actually run, because provider_ shares runner_ and the runner answers every
  // command.
  CLIAnalysisProviderTest() {
    executable_ = bin_.path() / "claude";
    writeFile(executable_, "#!/bin/sh\n", fs::perms::owner_all);
    provider_.tool = AnalysisTool::claude;
    provider_.executableURL = executable_;
    provider_.runner = runner_;
  }

  testing::TempDir bin_;
  fs::path executable_;
  // Held through a shared_ptr so the test and the provider use the same runner: the test scripts
  // respond or answer on it and reads back calls() afterwards.
  std::shared_ptr<RecordingCommandRunner> runner_ = std::make_shared<RecordingCommandRunner>();
  CLIAnalysisProvider provider_;
};

// The respond callback runs while the work directory exists, so it is the only place its name,
// mode and contents can be checked; afterwards the directory must be gone.
TEST_F(CLIAnalysisProviderTest, RunsTheToolInAPrivateWorkDirectoryWithTheSchema) {
  provider_.model = "sonnet";
  provider_.requestTimeout = std::chrono::seconds(42);
  // Non-ASCII text and no trailing line feed, so the standard-input check shows the prompt reaches
  // the tool byte for byte.
  const std::string prompt = "Transcript: Zdeněk said “hello”.\nNo trailing line feed";
  runner_->respond = [&](const AnalysisCommand& command) {
    const fs::path work = command.currentDirectoryURL;
    const std::string name = work.filename().string();
    EXPECT_EQ(work.parent_path(), paths::temporaryDirectory());
    EXPECT_TRUE(name.starts_with("Mevaro-AI-")) << name;
    // The name is the 10-byte prefix "Mevaro-AI-" followed by 36 characters, all uppercase hex
    // digits or dashes, as the next check requires.
    EXPECT_EQ(name.size(), 10u + 36u);
    EXPECT_EQ(name.substr(10).find_first_not_of("0123456789ABCDEF-"), std::string::npos) << name;
    EXPECT_EQ(permissionBits(work), 0700u);
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(work)) {
      entries.push_back(entry.path().filename().string());
    }
    // The schema file must be the only entry, so nothing else is written into the directory before
    // the tool starts.
    EXPECT_EQ(entries, std::vector<std::string>{"analysis-schema.json"});
    EXPECT_EQ(permissionBits(work / "analysis-schema.json"), 0600u);
    EXPECT_EQ(readFile(work / "analysis-schema.json"), kSchema);
    EXPECT_EQ(kSchema.size(), 114u);
    // Here the answer is wrapped in structured_output; the decoding test below shows a bare
    // markdown object and a JSON string inside result are read as well.
    return exited(0, R"({"structured_output":{"markdown":"# Notes"}})");
  };

  EXPECT_EQ(provider_.rawMarkdown(prompt), Answer("# Notes"));

  const auto calls = runner_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].tool, AnalysisTool::claude);
  EXPECT_EQ(calls[0].command.executableURL, executable_);
  // The arguments come from claudeArguments with the schema text itself and the model, not with
  // the schema file's path.
  EXPECT_EQ(calls[0].command.arguments, claudeArguments(kSchema, "sonnet"));
  EXPECT_EQ(calls[0].command.standardInput, prompt);
  // requestTimeout of 42 seconds is carried into the command as a double-based duration of 42.0.
  EXPECT_EQ(calls[0].command.timeout, std::chrono::duration<double>(42.0));
  EXPECT_TRUE(workDirectoriesLeft().empty());
}

// Every outcome, success or failure of any kind, must leave no work directory behind, even when
// the tool has filled it.
TEST_F(CLIAnalysisProviderTest, RemovesTheWorkDirectoryHoweverTheRunEnds) {
  const AnalysisFailure timedOut = AnalysisError::processTimedOut(AnalysisTool::claude);
  const AnalysisFailure launch =
      AnalysisError::processLaunchFailed(AnalysisTool::claude, "Permission denied");
  // Each case pairs a runner response with the result rawMarkdown must give; for example standard
  // error "bad" with exit 1 is reported only as its size of 3 bytes, and plain prose with exit 0
  // becomes an invalid structured output.
  const struct {
    const char* name;
    Response response;
    Answer expected;
  } kCases[] = {
      {"success", exited(0, R"({"markdown":"ok"})"), std::string("ok")},
      {"tool failure", exited(1, "", "bad"),
       makeUnexpected(AnalysisFailure(AnalysisError::processFailed(
           AnalysisTool::claude, 1,
           "The command wrote 3 bytes to stderr; its content was not persisted.")))},
      {"time-out", failure(timedOut), makeUnexpected(timedOut)},
      {"cancellation", failure(CancellationError{}),
       makeUnexpected(AnalysisFailure(CancellationError{}))},
      {"failed start", failure(launch), makeUnexpected(launch)},
      {"unusable answer", exited(0, "plain prose"),
       makeUnexpected(AnalysisFailure(
           AnalysisError::invalidStructuredOutput("the answer is not valid JSON.")))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    runner_->respond = [&](const AnalysisCommand& command) {
      // The tool may leave files and directories of its own behind.
      fs::create_directories(command.currentDirectoryURL / "nested" / "deeper");
      // A file with no permission bits at all, two directories deep, so removal must cope with
      // nested content the tool created.
      writeFile(command.currentDirectoryURL / "nested" / "deeper" / "f", "x", fs::perms::none);
      return c.response;
    };
    // The lambda captures c by reference, which holds because rawMarkdown calls it within the same
    // loop iteration.
    EXPECT_EQ(provider_.rawMarkdown("prompt"), c.expected);
    EXPECT_TRUE(workDirectoriesLeft().empty());
  }

  // A stop requested before the call reaches the runner, which ends with the cancellation.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(provider_.rawMarkdown("prompt", stop.get_token()),
            Answer(makeUnexpected(AnalysisFailure(CancellationError{}))));
  // Even this early cancellation must not leave a work directory.
  EXPECT_TRUE(workDirectoriesLeft().empty());
}

TEST_F(CLIAnalysisProviderTest, DecodesTheStructuredAnswerBelowTheCeiling) {
  // The wrapper prefix is 13 bytes and the closing quote and brace are 2, so 15 bytes of framing
  // plus maximumStructuredOutputBytes − 15 letters make the whole output exactly the ceiling; one
  // more letter makes it one byte over.
  const std::string wrapperStart = R"({"markdown":")";
  const std::string exact =
      wrapperStart + std::string(maximumStructuredOutputBytes - 15, 'a') + "\"}";
  ASSERT_EQ(exact.size(), maximumStructuredOutputBytes);
  const std::string over =
      wrapperStart + std::string(maximumStructuredOutputBytes - 14, 'a') + "\"}";
  const AnalysisFailure tooLarge = AnalysisError::simple(AnalysisError::Kind::outputTooLarge);
  // The ceiling counts the whole raw output, inclusive: exactly at it decodes, one byte over is
  // outputTooLarge. The markdown text is returned untrimmed, extra members are ignored, and a
  // string in result is itself parsed as the JSON answer, so its own errors surface as invalid
  // structured output.
  const struct {
    const char* name;
    std::string output;
    Answer expected;
  } kCases[] = {
      {"empty markdown is an answer", R"({"markdown":""})", std::string()},
      {"further members are ignored", R"({"markdown":"M","title":"T"})", std::string("M")},
      {"not trimmed", R"({"structured_output":{"markdown":"\n  # A  \n"}})",
       std::string("\n  # A  \n")},
      {"exactly at the ceiling", exact, std::string(maximumStructuredOutputBytes - 15, 'a')},
      {"one byte over", over, makeUnexpected(tooLarge)},
      // Refused before decoding: the answer inside "result" is not even JSON.
      {"over and not JSON",
       R"({"result":")" + std::string(maximumStructuredOutputBytes + 1, 'a') + "\"}",
       makeUnexpected(tooLarge)},
      {"result text that is not the answer", R"({"result":"Here you go."})",
       makeUnexpected(AnalysisFailure(
           AnalysisError::invalidStructuredOutput("the answer is not valid JSON.")))},
      {"markdown of the wrong type", R"({"result":"{\"markdown\":1}"})",
       makeUnexpected(AnalysisFailure(
           AnalysisError::invalidStructuredOutput("the member \"markdown\" is not a string.")))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Scripts exit code 0 with c.output as standard output for the provider's run.
    runner_->answer(0, c.output);
    EXPECT_EQ(provider_.rawMarkdown("p"), c.expected);
  }
}

TEST_F(CLIAnalysisProviderTest, RefusesMissingAndNonExecutableFilesWithoutRunning) {
  // Three kinds of path that exist but cannot be run or do not resolve: a file without execute
  // bits, a link whose target was never created, and a directory.
  writeFile(bin_.path() / "plain", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(bin_.path() / "gone", bin_.path() / "dangling");
  fs::create_directory(bin_.path() / "dir");
  // A missing path and a dangling link give executableNotFound; an existing file without execute
  // bits and a directory give executableNotRunnable, each carrying the path as text.
  const struct {
    const char* name;
    fs::path path;
    AnalysisError expected;
  } kCases[] = {
      {"missing", bin_.path() / "nothing",
       AnalysisError::executableNotFound((bin_.path() / "nothing").string())},
      {"dangling link", bin_.path() / "dangling",
       AnalysisError::executableNotFound((bin_.path() / "dangling").string())},
      {"not executable", bin_.path() / "plain",
       AnalysisError::executableNotRunnable((bin_.path() / "plain").string())},
      {"a directory", bin_.path() / "dir",
       AnalysisError::executableNotRunnable((bin_.path() / "dir").string())},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    provider_.executableURL = c.path;
    const Answer expected = makeUnexpected(AnalysisFailure(c.expected));
    EXPECT_EQ(provider_.rawMarkdown("p"), expected);
    // toolVersion and authenticationStatus apply the same check and return the identical error.
    EXPECT_EQ(provider_.toolVersion().error(), expected.error());
    EXPECT_EQ(provider_.authenticationStatus().error(), expected.error());
  }
  // No case reaches the runner, and no work directory is created for a refused executable.
  EXPECT_TRUE(runner_->calls().empty());
  EXPECT_TRUE(workDirectoriesLeft().empty());
}

// For localCommand all three entry points fail with executableNotFound and an empty path, even
// though executableURL points at a runnable file.
TEST_F(CLIAnalysisProviderTest, OtherToolsNeverRunAnything) {
  provider_.tool = AnalysisTool::localCommand;
  const AnalysisFailure expected = AnalysisError::executableNotFound("");
  EXPECT_EQ(provider_.rawMarkdown("p").error(), expected);
  EXPECT_EQ(provider_.toolVersion().error(), expected);
  EXPECT_EQ(provider_.authenticationStatus().error(), expected);
  EXPECT_TRUE(runner_->calls().empty());
  EXPECT_TRUE(workDirectoriesLeft().empty());
}

TEST_F(CLIAnalysisProviderTest, PassesFileSystemErrorsOn) {
  // A two-level path that does not exist, used as the temporary directory so creating the work
  // directory fails.
  const fs::path missing = bin_.path() / "no" / "such";
  const auto outcome = [&] {
    testing::ScopedEnv env;
    env.set("TMPDIR", missing.string());
    // rawMarkdown runs inside the lambda so TMPDIR is changed only while env is alive.
    return provider_.rawMarkdown("p");
  }();

  ASSERT_FALSE(outcome.has_value());
  // A file-system failure is passed on as an OtherError named FileSystemError, not mapped to an
  // AnalysisError.
  const auto* error = std::get_if<OtherError>(&outcome.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->typeName, "FileSystemError");
  EXPECT_FALSE(fs::exists(missing.parent_path())) << "parents are never created";
  EXPECT_TRUE(runner_->calls().empty());

  // writePrivate into a directory that does not exist fails the same way rather than creating it.
  const auto written = CLIAnalysisProvider::writePrivate("x", missing / "file");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(std::get<OtherError>(written.error()).typeName, "FileSystemError");
}

TEST_F(CLIAnalysisProviderTest, AFullDiskFailsTheRunAndLeavesNoWorkDirectory) {
  const auto outcome = [&] {
    // With a 16-byte file-size limit the 114-byte schema cannot be written, so preparation fails
    // before the tool would run.
    testing::ScopedFileSizeLimit full(16);  // smaller than the schema file
    return provider_.rawMarkdown("p");
  }();
  ASSERT_FALSE(outcome.has_value());
  const auto* error = std::get_if<OtherError>(&outcome.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->typeName, "FileSystemError");
  // The description names the schema file whose write failed.
  EXPECT_NE(error->description.find("analysis-schema.json"), std::string::npos)
      << error->description;
  EXPECT_TRUE(runner_->calls().empty());
  // The partly prepared work directory is removed although the run never started.
  EXPECT_TRUE(workDirectoriesLeft().empty());
}

TEST_F(CLIAnalysisProviderTest, WritePrivateReplacesAFileInOneStep) {
  const fs::path target = bin_.path() / "out.json";
  // The old contents are longer than the new ones and have every permission bit, so the checks
  // show that nothing of the old bytes remains and the mode is reset.
  writeFile(target, "old contents that are longer", fs::perms::all);
  ASSERT_TRUE(CLIAnalysisProvider::writePrivate("new", target).has_value());
  EXPECT_EQ(readFile(target), "new");
  // The replaced file ends up readable and writable by the owner only.
  EXPECT_EQ(permissionBits(target), 0600u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(bin_.path())) ++entries;
  // The bin directory must hold only the claude stub and out.json afterwards.
  EXPECT_EQ(entries, 2u) << "no temporary file is left beside the executable and the target";
}

// Each probe runs the executable with "--version", empty standard input, the executable's own
// directory as working directory, a fixed 15-second timeout and searchPathFront of the executable.
// Output is trimmed at both ends but inner line breaks stay; output that is only whitespace falls
// back to the tool's name; invalid UTF-8 is replaced with U+FFFD; a failed exit reports standard
// error only by size, 12 bytes for "unknown flag".
TEST_F(CLIAnalysisProviderTest, VersionProbe) {
  const auto processFailed = [](AnalysisTool tool, int code, std::string message) {
    return Answer(makeUnexpected(
        AnalysisFailure(AnalysisError::processFailed(tool, code, std::move(message)))));
  };
  const AnalysisFailure timedOut = AnalysisError::processTimedOut(AnalysisTool::codex);
  const struct {
    const char* name;
    AnalysisTool tool;
    Response response;
    Answer expected;
  } kCases[] = {
      {"trimmed", AnalysisTool::claude, exited(0, "2.1.0 (Claude Code)\n"),
       std::string("2.1.0 (Claude Code)")},
      {"several lines kept whole", AnalysisTool::codex, exited(0, " codex-cli 0.5\nbuild 7\n\n"),
       std::string("codex-cli 0.5\nbuild 7")},
      {"nothing printed", AnalysisTool::codex, exited(0, "\n \t"), std::string("Codex")},
      {"invalid UTF-8 repaired", AnalysisTool::antigravity, exited(0, "v\xff"),
       std::string("v\xEF\xBF\xBD")},
      {"exit 1", AnalysisTool::claude, exited(1, "", "unknown flag"),
       processFailed(AnalysisTool::claude, 1,
                     "The command wrote 12 bytes to stderr; its content was not persisted.")},
      {"hangs", AnalysisTool::codex, failure(timedOut), makeUnexpected(timedOut)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    provider_.tool = c.tool;
    runner_->respond = [&](const AnalysisCommand&) { return c.response; };
    EXPECT_EQ(provider_.toolVersion(), c.expected);
    // The last recorded call is the one this iteration made, since calls() is read after each
    // probe.
    const auto call = runner_->calls().back();
    EXPECT_EQ(call.tool, c.tool);
    EXPECT_EQ(call.command,
              (AnalysisCommand{executable_,
                               {"--version"},
                               "",
                               bin_.path(),
                               std::chrono::seconds(15),
                               AnalysisExecutableResolver::searchPathFront(executable_)}));
  }
}

// The probe's arguments depend on the tool: claude runs "auth status", codex "login status",
// antigravity "models". For claude, exit 0 reads loggedIn from JSON and treats text that is not
// JSON as signed out, while any other exit is a processFailed error even when the output says
// loggedIn true. For codex and antigravity the exit code alone decides, 0 signed in and anything
// else signed out, whatever was printed. A runner failure such as a time-out is passed on
// unchanged.
TEST_F(CLIAnalysisProviderTest, SignInProbe) {
  using Status = AnalysisAuthenticationStatus;
  const struct {
    const char* name;
    AnalysisTool tool;
    std::vector<std::string> arguments;
    Response response;
    Result<Status, AnalysisFailure> expected;
  } kCases[] = {
      {"claude signed in",
       AnalysisTool::claude,
       {"auth", "status"},
       exited(0, R"({"loggedIn":true})"),
       Status::signedIn},
      {"claude signed out",
       AnalysisTool::claude,
       {"auth", "status"},
       exited(0, R"({"loggedIn":false})"),
       Status::signedOut},
      {"claude plain text",
       AnalysisTool::claude,
       {"auth", "status"},
       exited(0, "Logged in"),
       Status::signedOut},
      {"claude exit 1",
       AnalysisTool::claude,
       {"auth", "status"},
       exited(1, R"({"loggedIn":true})"),
       makeUnexpected(AnalysisFailure(AnalysisError::processFailed(
           AnalysisTool::claude, 1,
           "No diagnostic output. Check the AI tool in Settings, then retry AI analysis.")))},
      {"codex signed in",
       AnalysisTool::codex,
       {"login", "status"},
       exited(0, ""),
       Status::signedIn},
      {"codex exit 1",
       AnalysisTool::codex,
       {"login", "status"},
       exited(1, "", "Not logged in"),
       Status::signedOut},
      {"agy exit 0", AnalysisTool::antigravity, {"models"}, exited(0, "garbage"), Status::signedIn},
      {"agy exit 2", AnalysisTool::antigravity, {"models"}, exited(2, ""), Status::signedOut},
      {"probe times out",
       AnalysisTool::codex,
       {"login", "status"},
       failure(AnalysisError::processTimedOut(AnalysisTool::codex)),
       makeUnexpected(AnalysisFailure(AnalysisError::processTimedOut(AnalysisTool::codex)))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    provider_.tool = c.tool;
    runner_->respond = [&](const AnalysisCommand&) { return c.response; };
    EXPECT_EQ(provider_.authenticationStatus(), c.expected);
    const auto call = runner_->calls().back();
    EXPECT_EQ(call.tool, c.tool);
    EXPECT_EQ(call.command,
              (AnalysisCommand{executable_, c.arguments, "", bin_.path(), std::chrono::seconds(15),
                               AnalysisExecutableResolver::searchPathFront(executable_)}));
  }
}

// A prompt full of confidential-looking lines is echoed back by the tool in every way it might
// appear: standard error, standard output, the whole answer, an error result, results carrying API
// error statuses, and beside a broken structured output.
TEST_F(CLIAnalysisProviderTest, NoErrorRepeatsThePrompt) {
  const std::string prompt =
      "Meeting transcript, part 1 of 2.\n"
      "Alice: The merger with Northwind closes on Friday; keep it confidential.\n"
      "Bob: Payroll numbers are in the shared folder under Q3 projections.\n"
      "Alice: Ship the release candidate when the build is green.";
  const nlohmann::json asText = prompt;
  // The prompt as a JSON string literal, with line breaks escaped, so it can be embedded inside
  // the JSON outputs of the cases.
  const std::string quoted = asText.dump();
  // The last case ends in an unclosed array, so the output cannot parse and the failure path has
  // the prompt both in the output and in standard error.
  const struct {
    const char* name;
    int exitCode;
    std::string output;
    std::string error;
  } kCases[] = {
      {"prompt echoed to stderr", 1, "", prompt},
      {"prompt echoed to stdout, exit 1", 1, prompt, prompt},
      {"prompt as the whole answer", 0, prompt, ""},
      {"error result quoting the prompt", 0, R"({"is_error":true,"result":)" + quoted + "}", ""},
      {"429 quoting the prompt", 0,
       R"({"is_error":true,"api_error_status":429,"result":)" + quoted + "}", prompt},
      {"401 quoting the prompt", 1,
       R"({"is_error":true,"api_error_status":401,"result":)" + quoted + "}", prompt},
      {"prompt as the result text", 0, R"({"result":)" + quoted + "}", ""},
      {"prompt beside a bad structured output", 0,
       R"({"result":)" + quoted + R"(,"structured_output":{"markdown":)" + quoted + R"(,"x":[)",
       prompt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    runner_->answer(c.exitCode, c.output, c.error);
    const auto outcome = provider_.rawMarkdown(prompt);
    ASSERT_FALSE(outcome.has_value());
    // Every text of the error is scanned for every 16-byte window of the prompt, starting at each
    // byte; a prompt of length L gives L − 15 windows, and any match fails the test.
    for (const std::string& text : testing::textsOf(outcome.error())) {
      for (std::size_t i = 0; i + 16 <= prompt.size(); ++i) {
        ASSERT_EQ(text.find(prompt.substr(i, 16)), std::string::npos)
            << "error text repeats the prompt from byte " << i << ": " << text;
      }
    }
  }
}

}  // namespace
}  // namespace mevaro
