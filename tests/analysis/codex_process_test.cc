// Codex runs through the real process runner, with a fake `codex` program.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "analysis/cli_analysis_provider.h"
#include "analysis/codex_run.h"
#include "analysis/process_runner.h"
#include "platform/paths.h"
#include "support/analysis_printers.h"
#include "support/fake_tool_process_test.h"
#include "support/process_files.h"
#include "support/prompt_privacy.h"
#include "support/work_directories.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Read = Result<std::string, AnalysisFailure>;

// Expected result for a codex run that exited with exitCode and the given failure message.
Read failed(int exitCode, std::string message) {
  return makeUnexpected(AnalysisFailure(
      AnalysisError::processFailed(AnalysisTool::codex, exitCode, std::move(message))));
}

class CodexProcessTest : public testing::FakeToolProcessTest {
 protected:
  CodexProcessTest() : FakeToolProcessTest(AnalysisTool::codex, "fake-codex", "FAKE_CODEX", 0.2s) {}
};

// The expected answer includes the prompt's byte count, so it shows the whole prompt, with
// non-ASCII text, reached the program's standard input; the values read back with recorded show
// the working directory, arguments and input the program saw.
TEST_F(CodexProcessTest, AnswersFromTheResponseFile) {
  provider_.model = "gpt-5";
  const std::string prompt = "Přepis: “hello”\nsecond line";
  EXPECT_EQ(provider_.rawMarkdown(prompt),
            Read("# Codex\n\n" + std::to_string(prompt.size()) + " bytes"));

  const fs::path work = recorded(".cwd");
  EXPECT_TRUE(work.filename().string().starts_with("Mevaro-AI-"));
  EXPECT_EQ(nlohmann::json::parse(recorded(".argv")),
            nlohmann::json(codexArguments(work / "analysis-schema.json",
                                          work / "analysis-response.json", "gpt-5")));
  EXPECT_EQ(recorded(".stdin"), prompt);
  // The work directory named in the record is removed once the run ends.
  EXPECT_FALSE(fs::exists(work));
}

// mode switches the behaviour named by each case. Standard error is only ever reported by its
// size, even text about a usage limit, except for an old codex exiting 2, which gets the update
// message; a missing or oversized response file is refused, and a flood on standard output does
// not stop the answer being read from the response file.
TEST_F(CodexProcessTest, FailuresOfTheTool) {
  const struct {
    const char* name;
    const char* mode;
    Read expected;
  } kCases[] = {
      {"error", "error",
       failed(1, "The command wrote 45 bytes to stderr; its content was not persisted.")},
      {"old version", "old-version",
       failed(2,
              "This version of Codex cannot run without the user's configuration. Update Codex "
              "and try again.")},
      {"usage limit", "usage-limit",
       failed(1, "The command wrote 58 bytes to stderr; its content was not persisted.")},
      {"no response file", "no-response",
       makeUnexpected(AnalysisFailure(AnalysisError::invalidStructuredOutput(
           "Codex did not create its structured response file.")))},
      {"huge response file", "huge-response",
       makeUnexpected(AnalysisFailure(AnalysisError::simple(AnalysisError::Kind::outputTooLarge)))},
      {"megabytes on standard output are ignored", "flood", std::string("after the flood")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    mode(c.mode);
    EXPECT_EQ(provider_.rawMarkdown("prompt"), c.expected);
  }
}

// The failure reports a standard-error size equal to the prompt's length, showing the prompt was
// written there, yet no piece of it may appear in any error text.
TEST_F(CodexProcessTest, EchoedPromptNeverReachesTheError) {
  mode("echo-prompt-fail");
  const std::string prompt =
      "Confidential board meeting: the acquisition of Contoso closes on the 14th; "
      "nobody outside this room may know the price.";
  const auto outcome = provider_.rawMarkdown(prompt);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome, failed(2, "The command wrote " + std::to_string(prompt.size()) +
                                   " bytes to stderr; its content was not persisted."));
  testing::expectNoPieceOfPrompt(outcome.error(), prompt);
}

TEST_F(CodexProcessTest, ARunThatDoesNotEndIsKilledAtItsTimeLimit) {
  // Both a run that hangs and the one in ignore-term mode must end as processTimedOut at this
  // limit and leave no work directory.
  provider_.requestTimeout = 0.5s;
  for (const char* name : {"hang", "ignore-term"}) {
    SCOPED_TRACE(name);
    mode(name);
    EXPECT_EQ(
        provider_.rawMarkdown("prompt"),
        Read(makeUnexpected(AnalysisFailure(AnalysisError::processTimedOut(AnalysisTool::codex)))));
    EXPECT_TRUE(testing::workDirectoriesLeft().empty());
  }
}

TEST_F(CodexProcessTest, Probes) {
  EXPECT_EQ(provider_.toolVersion(), Read("codex-cli 0.58.0"));
  EXPECT_EQ(provider_.authenticationStatus(), AnalysisAuthenticationStatus::signedIn);
  // After this mode switch the sign-in probe reports signed out.
  mode("not-signed-in");
  EXPECT_EQ(provider_.authenticationStatus(), AnalysisAuthenticationStatus::signedOut);
}

}  // namespace
}  // namespace mevaro
