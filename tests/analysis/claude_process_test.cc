// Claude Code analyses and probes against a fake `claude` program run by the
// real process runner: the exact command line and input reach the program, its
// results are read, and hanging or stubborn programs end in a time-out without
// leaving anything behind.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "analysis/claude_run.h"
#include "analysis/cli_analysis_provider.h"
#include "analysis/cli_failure_text.h"
#include "analysis/process_runner.h"
#include "platform/paths.h"
#include "support/analysis_printers.h"
#include "support/fake_tool_process_test.h"
#include "support/process_files.h"
#include "support/work_directories.h"

namespace mevaro {
namespace {

using testing::processEnds;
using testing::workDirectoriesLeft;

namespace fs = std::filesystem;
using Answer = Result<std::string, AnalysisFailure>;
using namespace std::chrono_literals;

const fs::path kFakeClaude = fs::path(MEVARO_TEST_FIXTURES_DIR) / "fake-claude";

class ClaudeProcessTest : public testing::FakeToolProcessTest {
 protected:
  ClaudeProcessTest()
      : FakeToolProcessTest(AnalysisTool::claude, "fake-claude", "FAKE_CLAUDE", 0.3s) {}
};

TEST_F(ClaudeProcessTest, AnswersTheStructuredOutputOfARealRun) {
  mode("structured");
  provider_.model = "claude-sonnet-4-5";
  const std::string prompt = "Přepis schůzky\n\tline two \"quoted\" 'single'\n";

  EXPECT_EQ(provider_.rawMarkdown(prompt),
            Answer("# Analysis\n\n" + std::to_string(prompt.size()) + " bytes"));

  const std::string schema = AnalysisTransport::schema().dump();
  EXPECT_EQ(nlohmann::json::parse(recorded(".argv")),
            nlohmann::json(claudeArguments(schema, "claude-sonnet-4-5")));
  EXPECT_EQ(recorded(".stdin"), prompt);
  const fs::path cwd = recorded(".cwd");
  EXPECT_EQ(cwd.parent_path(), paths::temporaryDirectory());
  EXPECT_TRUE(cwd.filename().string().starts_with("Mevaro-AI-"));
  EXPECT_TRUE(workDirectoriesLeft().empty());
}

TEST_F(ClaudeProcessTest, ReportsTheToolsFailures) {
  const std::string prompt = "Confidential: the quarterly numbers for the board meeting.";
  const std::string login = "'" + kFakeClaude.string() + "' auth login";
  const struct {
    const char* mode;
    Answer expected;
  } kCases[] = {
      {"error-envelope",
       makeUnexpected(AnalysisFailure(AnalysisError::processFailed(
           AnalysisTool::claude, 1, "Claude reported an API error (HTTP 500).")))},
      {"not-signed-in", makeUnexpected(AnalysisFailure(
                            AnalysisError::authenticationRequired(AnalysisTool::claude, login)))},
      {"usage-limit", makeUnexpected(AnalysisFailure(AnalysisError::processFailed(
                          AnalysisTool::claude, 1,
                          "Claude reported an API error (HTTP 429): Claude usage limit "
                          "reached. Your limit will "
                          "reset at 5pm.")))},
      // The capture keeps the first 1,100,000 bytes, which are not a whole JSON
      // text.
      {"flood", makeUnexpected(AnalysisFailure(
                    AnalysisError::invalidStructuredOutput("the answer is not valid JSON.")))},
      {"echo-prompt-fail", makeUnexpected(AnalysisFailure(AnalysisError::processFailed(
                               AnalysisTool::claude, 2,
                               "The command wrote " + std::to_string(prompt.size()) +
                                   " bytes to stderr; its content was not persisted.")))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    mode(c.mode);
    EXPECT_EQ(provider_.rawMarkdown(prompt), c.expected);
    EXPECT_TRUE(workDirectoriesLeft().empty());
  }
}

TEST_F(ClaudeProcessTest, ProgramsThatDoNotFinishTimeOutAndAreEnded) {
  provider_.requestTimeout = 1s;
  for (const char* name : {"hang", "ignore-term", "background-child"}) {
    SCOPED_TRACE(name);
    mode(name);
    fs::remove(recordFile(".pid"));
    fs::remove(recordFile(".child"));
    EXPECT_EQ(provider_.rawMarkdown("prompt"),
              Answer(makeUnexpected(
                  AnalysisFailure(AnalysisError::processTimedOut(AnalysisTool::claude)))));
    // The run has ended and collected every process of its tree before it returns, so no
    // waiting: whatever the fake recorded is gone now. On a slow machine the limit may come
    // before the fake records anything, and then there is nothing left to look at.
    for (const char* suffix : {".pid", ".child"}) {
      const pid_t pid = recordedPid(suffix);
      if (pid > 0) {
        EXPECT_TRUE(testing::hasEnded(pid)) << suffix;
      }
    }
    EXPECT_TRUE(workDirectoriesLeft().empty());
  }
}

TEST_F(ClaudeProcessTest, CancellationEndsTheProgramAndRemovesTheWorkDirectory) {
  mode("hang");
  std::stop_source stop;
  std::jthread canceller([&] {
    // Cancel once the program is running (it records its pid first), or after 5
    // s.
    for (int i = 0; i < 250 && !fs::exists(recordFile(".pid")); ++i)
      std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_EQ(provider_.rawMarkdown("prompt", stop.get_token()),
            Answer(makeUnexpected(AnalysisFailure(CancellationError{}))));
  canceller.join();
  EXPECT_TRUE(processEnds(recordedPid(".pid")));
  EXPECT_TRUE(workDirectoriesLeft().empty());
}

TEST_F(ClaudeProcessTest, ProbesRunInTheExecutablesDirectory) {
  mode("structured");
  EXPECT_EQ(provider_.toolVersion(), Answer("2.1.9 (Claude Code)"));
  EXPECT_EQ(fs::path(recorded(".cwd")), kFakeClaude.parent_path());
  EXPECT_EQ(provider_.authenticationStatus(),
            (Result<AnalysisAuthenticationStatus, AnalysisFailure>(
                AnalysisAuthenticationStatus::signedIn)));
  mode("not-signed-in");
  EXPECT_EQ(provider_.authenticationStatus(),
            (Result<AnalysisAuthenticationStatus, AnalysisFailure>(
                AnalysisAuthenticationStatus::signedOut)));
}

// Against an installed Claude Code that is not signed in (HOME is an empty
// directory here): set MEVARO_REAL_CLAUDE to its executable to run this.
TEST(RealClaudeCodeTest, ANotSignedInToolAsksForSignIn) {
  const char* real = std::getenv("MEVARO_REAL_CLAUDE");
  if (real == nullptr || *real == '\0') GTEST_SKIP() << "MEVARO_REAL_CLAUDE is not set";
  CLIAnalysisProvider provider;
  provider.tool = AnalysisTool::claude;
  provider.executableURL = real;
  provider.requestTimeout = 120s;
  provider.runner = std::make_shared<AnalysisProcessRunner>(
      static_cast<std::int64_t>(maximumStructuredOutputBytes), 2s);
  EXPECT_EQ(provider.rawMarkdown("Say hello."),
            Answer(makeUnexpected(AnalysisFailure(AnalysisError::authenticationRequired(
                AnalysisTool::claude, loginCommand(real, AnalysisTool::claude))))));
  EXPECT_TRUE(workDirectoriesLeft().empty());
}

}  // namespace
}  // namespace mevaro
