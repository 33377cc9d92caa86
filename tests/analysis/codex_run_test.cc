/*
 * Tests the codex-specific pieces of analysis: the argument list from codexArguments,
 * readCodexResult which turns a finished run and its response file into answer text, and
 * CLIAnalysisProvider running codex through a RecordingCommandRunner whose scripted response
 * writes the file named after --output-last-message. The exit code is judged before the response
 * file is read, the file is held to maximumStructuredOutputBytes before any decoding, and no error
 * text may repeat the prompt.
 */
#include "analysis/codex_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "analysis/cli_analysis_provider.h"
#include "analysis/executable_resolver.h"
#include "platform/paths.h"
#include "support/analysis_printers.h"
#include "support/prompt_privacy.h"
#include "support/recorded_provider_test.h"
#include "support/recording_command_runner.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;
using Read = Result<std::string, AnalysisFailure>;

// Writes bytes unchanged in binary mode; a failed write goes unreported.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

Read fails(AnalysisError error) { return makeUnexpected(AnalysisFailure(std::move(error))); }

// The list switches each named feature off with a separate -c pair, passes the schema and response
// paths after their flags, and ends with "-" so the prompt is read from standard input.
TEST(CodexRunTest, ArgumentsSwitchEveryFeatureOffAndReadThePromptFromStandardInput) {
  const std::vector<std::string> expected = {
      "exec",
      "--ephemeral",
      "--skip-git-repo-check",
      "--sandbox",
      "read-only",
      "--ignore-user-config",
      "-c",
      "features.shell_tool=false",
      "-c",
      "features.unified_exec=false",
      "-c",
      "features.apps=false",
      "-c",
      "features.plugins=false",
      "-c",
      "features.remote_plugin=false",
      "-c",
      "features.computer_use=false",
      "-c",
      "features.browser_use=false",
      "-c",
      "features.browser_use_external=false",
      "-c",
      "features.in_app_browser=false",
      "-c",
      "features.hooks=false",
      "-c",
      "features.multi_agent=false",
      "-c",
      "features.image_generation=false",
      "-c",
      "features.view_image=false",
      "-c",
      "features.skill_search=false",
      "-c",
      "features.skill_mcp_dependency_install=false",
      "-c",
      "features.tool_suggest=false",
      "-c",
      "features.goals=false",
      "-c",
      "web_search=\"disabled\"",
      "--output-schema",
      "/w/analysis-schema.json",
      "--output-last-message",
      "/w/analysis-response.json",
      "--color",
      "never",
      "-",
  };
  ASSERT_EQ(expected.size(), 49u);
  EXPECT_EQ(codexArguments("/w/analysis-schema.json", "/w/analysis-response.json", std::nullopt),
            expected);

  std::vector<std::string> withModel = expected;
  // The model goes in as "--model" and its name just before the final "-": with 49 base arguments
  // that puts "--model" at index 48, the name at 49 and "-" at 50, 51 in all.
  withModel.insert(withModel.end() - 1, {"--model", "gpt-5"});
  const auto arguments =
      codexArguments("/w/analysis-schema.json", "/w/analysis-response.json", "gpt-5");
  EXPECT_EQ(arguments, withModel);
  ASSERT_EQ(arguments.size(), 51u);
  EXPECT_EQ(arguments[48], "--model");
  EXPECT_EQ(arguments[50], "-");
}

class CodexResultTest : public ::testing::Test {
 protected:
  testing::TempDir work_;
  // Path of the response file inside the fixture's temporary directory, which each test creates,
  // replaces or removes as needed.
  fs::path response_ = work_.path() / "analysis-response.json";
};

TEST_F(CodexResultTest, ExitCodeDecidesBeforeTheResponseFileIsLookedAt) {
  // The file holds a valid answer, so any case that reads it would return text instead of the
  // expected failure.
  writeFile(response_, R"({"markdown":"never read"})");
  const std::string configuration =
      "This version of Codex cannot run without the user's configuration. Update Codex and try "
      "again.";
  // A rejected --ignore-user-config with exit 2 maps to the update message, even amid invalid
  // UTF-8; the bare name without dashes at exit 1 falls back to the size of standard error, 26
  // bytes; silent exit 137 gets the no-diagnostic text.
  const struct {
    const char* name;
    int exitCode;
    std::string standardError;
    Read expected;
  } kCases[] = {
      {"rejected option", 2,
       "error: unexpected argument '--ignore-user-config' found\n\nUsage: codex exec",
       fails(AnalysisError::processFailed(AnalysisTool::codex, 2, configuration))},
      {"rejected option beside invalid UTF-8", 2, "\xff\xfe --ignore-user-config \xc3",
       fails(AnalysisError::processFailed(AnalysisTool::codex, 2, configuration))},
      {"option named without its dashes", 1, "unknown ignore-user-config",
       fails(AnalysisError::processFailed(
           AnalysisTool::codex, 1,
           "The command wrote 26 bytes to stderr; its content was not persisted."))},
      {"silent failure", 137, "",
       fails(AnalysisError::processFailed(
           AnalysisTool::codex, 137,
           "No diagnostic output. Check the AI tool in Settings, then retry AI analysis."))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The result is built from exit code, standard output and standard error; standard output
    // plays no part in any case.
    EXPECT_EQ(readCodexResult({c.exitCode, "ignored", c.standardError}, response_), c.expected);
  }
}

TEST_F(CodexResultTest, ReadsTheResponseFileAndIgnoresStandardOutput) {
  // The file's bytes come back verbatim, trailing newline included; decoding is left to the
  // provider.
  const std::string answer = "{\"markdown\":\"# Notes\\n\"}\n";
  writeFile(response_, answer);
  EXPECT_EQ(readCodexResult({0, "thinking...\n{\"markdown\":\"stdout\"}", "warn"}, response_),
            Read(answer));
}

TEST_F(CodexResultTest, MissingOversizedAndUnreadableResponseFiles) {
  const Read missing = fails(
      AnalysisError::invalidStructuredOutput("Codex did not create its structured response file."));
  const Read tooLarge = fails(AnalysisError::simple(AnalysisError::Kind::outputTooLarge));

  EXPECT_EQ(readCodexResult({0, "", ""}, response_), missing);

  fs::create_symlink(work_.path() / "gone", response_);
  // A dangling link is treated exactly as a missing file.
  EXPECT_EQ(readCodexResult({0, "", ""}, response_), missing) << "a dangling link is no file";
  fs::remove(response_);

  // Not JSON either: only a refusal before reading explains outputTooLarge here.
  writeFile(response_, std::string(maximumStructuredOutputBytes + 1, 'x'));
  EXPECT_EQ(readCodexResult({0, "", ""}, response_), tooLarge);
  writeFile(response_, std::string(maximumStructuredOutputBytes, 'x'));
  // A file exactly at the ceiling is read whole.
  EXPECT_EQ(readCodexResult({0, "", ""}, response_)->size(), maximumStructuredOutputBytes);
  fs::remove(response_);

  fs::create_directory(response_);
  const Read directory = readCodexResult({0, "", ""}, response_);
  ASSERT_FALSE(directory.has_value());
  // A directory at the response path is a FileSystemError, not a missing file.
  EXPECT_EQ(std::get<OtherError>(directory.error()).typeName, "FileSystemError");
  fs::remove(response_);

  // Files without a size: a FIFO nobody writes to must not block, an endless device is cut
  // one byte past the ceiling so the provider refuses it.
  ASSERT_EQ(::mkfifo(response_.c_str(), 0600), 0);
  EXPECT_EQ(readCodexResult({0, "", ""}, response_), Read(std::string()));
  fs::remove(response_);
  // /dev/zero never ends, so reading stops at one byte past the ceiling, which the provider then
  // refuses.
  fs::create_symlink("/dev/zero", response_);
  EXPECT_EQ(readCodexResult({0, "", ""}, response_)->size(), maximumStructuredOutputBytes + 1);
}

class CodexProviderTest : public testing::RecordedProviderTest {
 protected:
  CodexProviderTest() : RecordedProviderTest(AnalysisTool::codex, "codex") {}

  // The path Codex is told to write its last message to.
  static fs::path responsePath(const AnalysisCommand& command) {
    const auto& a = command.arguments;
    const auto it = std::find(a.begin(), a.end(), "--output-last-message");
    return it == a.end() || it + 1 == a.end() ? fs::path() : fs::path(*(it + 1));
  }
};

TEST_F(CodexProviderTest, RunsCodexOnThePromptAndAnswersTheResponseFile) {
  provider_.model = "gpt-5";
  provider_.requestTimeout = std::chrono::seconds(9);
  const std::string prompt = "Přepis schůzky:\n\"quoted\" — and no line feed";
  fs::path work;
  runner_->respond = [&](const AnalysisCommand& command) {
    work = command.currentDirectoryURL;
    // The response file lies in the work directory, and the provider never creates it, so only the
    // tool's write makes it exist.
    EXPECT_EQ(responsePath(command), work / "analysis-response.json");
    EXPECT_FALSE(fs::exists(responsePath(command))) << "the provider never creates it";
    // The extra member is ignored and the event stream on standard output is never read.
    writeFile(responsePath(command), R"({"markdown":"# Codex","extra":true})");
    return testing::RecordingCommandRunner::Response(
        AnalysisCommandResult{0, "event stream nobody reads", ""});
  };

  EXPECT_EQ(provider_.rawMarkdown(prompt), Read("# Codex"));

  const auto calls = runner_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].tool, AnalysisTool::codex);
  // The command carries the prompt as standard input, the work directory, the 9-second timeout and
  // searchPathFront of the executable.
  EXPECT_EQ(
      calls[0].command,
      (AnalysisCommand{
          provider_.executableURL,
          codexArguments(work / "analysis-schema.json", work / "analysis-response.json", "gpt-5"),
          prompt, work, std::chrono::seconds(9),
          AnalysisExecutableResolver::searchPathFront(provider_.executableURL)}));
  EXPECT_FALSE(fs::exists(work));
}

// The response file goes through the same decoding as other answers: empty markdown is an answer,
// prose is invalid JSON, and a non-string markdown is refused.
TEST_F(CodexProviderTest, ResponseFileGoesThroughTheSizeCeilingAndDecoder) {
  const struct {
    const char* name;
    std::string content;
    Read expected;
  } kCases[] = {
      {"empty markdown", R"({"markdown":""})", std::string()},
      {"prose", "Here is the analysis.",
       fails(AnalysisError::invalidStructuredOutput("the answer is not valid JSON."))},
      {"wrong shape", R"({"markdown":["a"]})",
       fails(AnalysisError::invalidStructuredOutput("the member \"markdown\" is not a string."))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    runner_->respond = [&](const AnalysisCommand& command) {
      writeFile(responsePath(command), c.content);
      return testing::RecordingCommandRunner::Response(AnalysisCommandResult{});
    };
    EXPECT_EQ(provider_.rawMarkdown("p"), c.expected);
  }

  // A response path linked to /dev/zero is cut one byte past the ceiling and refused as
  // outputTooLarge.
  runner_->respond = [&](const AnalysisCommand& command) {
    fs::create_symlink("/dev/zero", responsePath(command));
    return testing::RecordingCommandRunner::Response(AnalysisCommandResult{});
  };
  EXPECT_EQ(provider_.rawMarkdown("p"),
            fails(AnalysisError::simple(AnalysisError::Kind::outputTooLarge)));
}

TEST_F(CodexProviderTest, NoErrorRepeatsThePrompt) {
  const std::string prompt =
      "Meeting transcript.\nAlice: the --ignore-user-config flag is in the Q3 plan, keep it "
      "quiet.\nBob: the usage limit of the payroll service was reached on Friday.";
  const std::string quoted = nlohmann::json(prompt).dump();
  const struct {
    const char* name;
    int exitCode;
    std::string standardError;
    std::optional<std::string> response;
  } kCases[] = {
      {"prompt echoed to stderr", 1, prompt, std::nullopt},
      {"old Codex echoing the prompt", 2, prompt, std::nullopt},
      {"prompt as the response file", 0, "", prompt},
      {"prompt beside a bad answer", 0, prompt, R"({"markdown":1,"echo":)" + quoted + "}"},
      {"prompt in a cut answer", 0, "", R"({"markdown":)" + quoted},
  };
  // The runner also returns the prompt as standard output in every case, alongside the case's
  // standard error and response file.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    runner_->respond = [&](const AnalysisCommand& command) {
      if (c.response) writeFile(responsePath(command), *c.response);
      return testing::RecordingCommandRunner::Response(
          AnalysisCommandResult{c.exitCode, prompt, c.standardError});
    };
    const auto outcome = provider_.rawMarkdown(prompt);
    ASSERT_FALSE(outcome.has_value());
    testing::expectNoPieceOfPrompt(outcome.error(), prompt);
  }
}

}  // namespace
}  // namespace mevaro
