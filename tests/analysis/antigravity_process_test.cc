// Antigravity runs through the real process runner, with a fake `agy` program that stores
// its conversations under the test's home directory like the tool does.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <fstream>

#include <nlohmann/json.hpp>

#include "analysis/antigravity_run.h"
#include "analysis/antigravity_run_cleanup.h"
#include "analysis/cli_analysis_provider.h"
#include "analysis/process_runner.h"
#include "platform/paths.h"
#include "support/analysis_printers.h"
#include "support/antigravity_store.h"
#include "support/fake_tool_process_test.h"
#include "support/process_files.h"
#include "support/prompt_privacy.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Read = Result<std::string, AnalysisFailure>;

// The structured-output schema as text. The expected command-line arguments are built from it.
const std::string kSchema =
    R"({"additionalProperties":false,"properties":{"markdown":{"type":"string"}},"required":["markdown"],"type":"object"})";
// A conversation id stored before each test as the user's own, which cleanup after every run must
// leave in place.
const std::string kUsersOwn = "0b5e55ed-0000-4000-8000-00000000cafe";

// Shorthand for the processFailed outcome of this tool with the given exit code and message.
Read failed(int exitCode, std::string message) {
  return makeUnexpected(AnalysisFailure(
      AnalysisError::processFailed(AnalysisTool::antigravity, exitCode, std::move(message))));
}

class AntigravityProcessTest : public testing::FakeToolProcessTest {
 protected:
  // Before each test, the store under the home directory gets the user's own conversation. Its
  // entry list is then kept so that every later run can be compared against it.
  AntigravityProcessTest()
      : FakeToolProcessTest(AnalysisTool::antigravity, "fake-agy", "FAKE_AGY", 0.2s) {
    testing::storeConversation(home_, kUsersOwn);
    usersOwn_ = testing::storedEntries(home_);
  }

  // The run's stored conversation is gone; the user's own is untouched.
  void expectOnlyTheUsersConversationStored() const {
    // The fake writes the id of the conversation it stored, and 36 characters is the length of a
    // conversation id. This shows a conversation really existed before cleanup removed it.
    EXPECT_EQ(recorded(".conversation").size(), 36u);
    EXPECT_EQ(testing::storedEntries(home_), usersOwn_);
  }

  fs::path home_ = paths::homeDirectory();
  std::set<std::string> usersOwn_;
};

TEST_F(AntigravityProcessTest, AnswersWithHooksInPlaceAndLeavesNoConversation) {
  provider_.model = "gemini-3-pro";
  mode("hooks-check");
  const std::string prompt = "Přepis: “hello”\nsecond line";
  // The prompt carries non-ASCII quotes and a newline, and its exact standard-input form is
  // compared below.
  EXPECT_EQ(provider_.rawMarkdown(prompt), Read("hooks in place"));

  const fs::path work = recorded(".cwd");
  // The run happens in a fresh work directory named with the Mevaro-AI- prefix, and the last check
  // shows it is removed after the run.
  EXPECT_TRUE(work.filename().string().starts_with("Mevaro-AI-"));
  EXPECT_EQ(nlohmann::json::parse(recorded(".argv")),
            nlohmann::json(antigravityArguments(kSchema, "gemini-3-pro")));
  EXPECT_EQ(recorded(".stdin"), antigravityStandardInput(prompt));
  expectOnlyTheUsersConversationStored();
  EXPECT_FALSE(fs::exists(work));
}

// One fixture serves all rows, so each row also checks that cleanup after the earlier rows left
// only the user's conversation. The no-id row still loses its conversation through the
// working-directory table. The flood row puts 5 MB of events before the result, and the result is
// still found.
TEST_F(AntigravityProcessTest, OutcomesOfTheToolAndCleanupAfterEach) {
  const struct {
    const char* name;
    const char* mode;
    Read expected;
  } kCases[] = {
      {"structured", "structured", std::string("# Antigravity\n\n6 characters")},
      {"result without an id: the table names the conversation", "no-id",
       std::string("without an id")},
      {"error result", "error-result", failed(1, "Antigravity reported an error.")},
      {"usage limit", "usage-limit",
       failed(1,
              "Antigravity reported an API error (HTTP 429): RESOURCE_EXHAUSTED: Quota exceeded "
              "for model gemini-3-pro.")},
      {"no result event", "no-result", failed(0, "Antigravity reported an error.")},
      {"5 MB of events before the result", "flood", std::string("after the flood")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    mode(c.mode);
    EXPECT_EQ(provider_.rawMarkdown("prompt"), c.expected);
    expectOnlyTheUsersConversationStored();
  }
}

// A failed sign-in probe means no analysis run. The error gives the executable path in single
// quotes as the command to run.
TEST_F(AntigravityProcessTest, SignedOutMeansNoRun) {
  mode("not-signed-in");
  EXPECT_EQ(provider_.rawMarkdown("prompt"),
            Read(makeUnexpected(AnalysisFailure(AnalysisError::authenticationRequired(
                AnalysisTool::antigravity, "'" + provider_.executableURL.string() + "'")))));
  // The fake records the arguments of its latest run, so ["models"] there means the probe ran and
  // nothing ran after it.
  EXPECT_EQ(recorded(".argv"), R"(["models"])") << "the probe was the last thing run";
  EXPECT_FALSE(fs::exists(recordFile(".conversation")));
}

// In this mode the fake's failure output repeats the prompt. The error must be the generic text
// and contain no piece of the prompt.
TEST_F(AntigravityProcessTest, EchoedPromptNeverReachesTheError) {
  mode("echo-prompt-fail");
  const std::string prompt =
      "Confidential board meeting: the acquisition of Contoso closes on the 14th; "
      "nobody outside this room may know the price.";
  const auto outcome = provider_.rawMarkdown(prompt);
  // Exit code 2 comes through unchanged, but the message is the generic one.
  EXPECT_EQ(outcome, failed(2, "Antigravity reported an error."));
  ASSERT_FALSE(outcome.has_value());
  testing::expectNoPieceOfPrompt(outcome.error(), prompt);
  expectOnlyTheUsersConversationStored();
}

TEST_F(AntigravityProcessTest, ATimedOutRunStillLosesItsConversation) {
  // Long enough for the fake to start and store its conversation even on a loaded machine.
  provider_.requestTimeout = 2s;
  mode("hang");
  EXPECT_EQ(provider_.rawMarkdown("prompt"),
            Read(makeUnexpected(
                AnalysisFailure(AnalysisError::processTimedOut(AnalysisTool::antigravity)))));
  // If the fake never stored a conversation, the cleanup check below would prove nothing, so the
  // test stops here.
  ASSERT_TRUE(fs::exists(recordFile(".conversation")))
      << "the fake did not get to store its conversation before the time limit";
  // The fake records its process id. kill with signal 0 only tests whether the process exists, and
  // ESRCH shows the timed-out process was ended, not left running.
  const pid_t pid = std::stoi(recorded(".pid"));
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  expectOnlyTheUsersConversationStored();
}

}  // namespace
}  // namespace mevaro
