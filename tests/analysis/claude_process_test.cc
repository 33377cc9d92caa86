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
#include "support/process_files.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

using testing::processEnds;
using testing::readFile;

namespace fs = std::filesystem;
using Answer = Result<std::string, AnalysisFailure>;
using namespace std::chrono_literals;

const fs::path kFakeClaude = fs::path(MEVARO_TEST_FIXTURES_DIR) / "fake-claude";

bool noWorkDirectoryLeft() {
  for (const auto& entry : fs::directory_iterator(paths::temporaryDirectory())) {
    if (entry.path().filename().string().starts_with("Mevaro-AI-")) return false;
  }
  return true;
}

// The process id the fake wrote to `file`, or -1 when it wrote none.
pid_t recordedPid(const fs::path& file) {
  const std::string text = readFile(file);
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

class ClaudeProcessTest : public ::testing::Test {
 protected:
  ClaudeProcessTest() {
    record_ = (records_.path() / "run").string();
    setenv("FAKE_CLAUDE_RECORD", record_.c_str(), 1);
    provider_.tool = AnalysisTool::claude;
    provider_.executableURL = kFakeClaude;
    provider_.runner = std::make_shared<AnalysisProcessRunner>(
        static_cast<std::int64_t>(maximumStructuredOutputBytes), 0.3s);
  }
  ~ClaudeProcessTest() override {
    unsetenv("FAKE_CLAUDE_MODE");
    unsetenv("FAKE_CLAUDE_RECORD");
  }

  static void mode(const char* name) { setenv("FAKE_CLAUDE_MODE", name, 1); }

  testing::TempDir records_;
  std::string record_;
  CLIAnalysisProvider provider_;
};

TEST_F(ClaudeProcessTest, AnswersTheStructuredOutputOfARealRun) {
  mode("structured");
  provider_.model = "claude-sonnet-4-5";
  const std::string prompt = "Přepis schůzky\n\tline two \"quoted\" 'single'\n";

  EXPECT_EQ(provider_.rawMarkdown(prompt),
            Answer("# Analysis\n\n" + std::to_string(prompt.size()) + " bytes"));

  const std::string schema = AnalysisTransport::schema().dump();
  EXPECT_EQ(nlohmann::json::parse(readFile(record_ + ".argv")),
            nlohmann::json(claudeArguments(schema, "claude-sonnet-4-5")));
  EXPECT_EQ(readFile(record_ + ".stdin"), prompt);
  const fs::path cwd = readFile(record_ + ".cwd");
  EXPECT_EQ(cwd.parent_path(), paths::temporaryDirectory());
  EXPECT_TRUE(cwd.filename().string().starts_with("Mevaro-AI-"));
  EXPECT_TRUE(noWorkDirectoryLeft());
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
    EXPECT_TRUE(noWorkDirectoryLeft());
  }
}

TEST_F(ClaudeProcessTest, ProgramsThatDoNotFinishTimeOutAndAreEnded) {
  provider_.requestTimeout = 1s;
  for (const char* name : {"hang", "ignore-term", "background-child"}) {
    SCOPED_TRACE(name);
    mode(name);
    fs::remove(record_ + ".pid");
    fs::remove(record_ + ".child");
    EXPECT_EQ(provider_.rawMarkdown("prompt"),
              Answer(makeUnexpected(
                  AnalysisFailure(AnalysisError::processTimedOut(AnalysisTool::claude)))));
    EXPECT_TRUE(processEnds(recordedPid(record_ + ".pid")));
    if (std::string_view(name) == "background-child") {
      EXPECT_TRUE(processEnds(recordedPid(record_ + ".child")));
    }
    EXPECT_TRUE(noWorkDirectoryLeft());
  }
}

TEST_F(ClaudeProcessTest, CancellationEndsTheProgramAndRemovesTheWorkDirectory) {
  mode("hang");
  std::stop_source stop;
  std::jthread canceller([&] {
    // Cancel once the program is running (it records its pid first), or after 5
    // s.
    for (int i = 0; i < 250 && !fs::exists(record_ + ".pid"); ++i)
      std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_EQ(provider_.rawMarkdown("prompt", stop.get_token()),
            Answer(makeUnexpected(AnalysisFailure(CancellationError{}))));
  canceller.join();
  EXPECT_TRUE(processEnds(recordedPid(record_ + ".pid")));
  EXPECT_TRUE(noWorkDirectoryLeft());
}

TEST_F(ClaudeProcessTest, ProbesRunInTheExecutablesDirectory) {
  mode("structured");
  EXPECT_EQ(provider_.toolVersion(), Answer("2.1.9 (Claude Code)"));
  EXPECT_EQ(fs::path(readFile(record_ + ".cwd")), kFakeClaude.parent_path());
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
  EXPECT_TRUE(noWorkDirectoryLeft());
}

}  // namespace
}  // namespace mevaro
