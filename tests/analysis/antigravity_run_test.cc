/*
 * Tests how an analysis run through the agy command-line tool is built and judged. The pure checks
 * cover the arguments, the hooks file that denies tool use, the single JSON event sent on standard
 * input, the choice of the last result event in the output stream, and the verdict that turns exit
 * code and result into markdown or an AnalysisError. The fixture tests drive the provider through
 * a recording command runner. A models probe checks sign-in first, and the run happens in a
 * private work directory that holds the hooks file. However the run ends, its stored conversation
 * is deleted while the user's own stays, and no error text carries any part of the prompt.
 */
#include "analysis/antigravity_run.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <fstream>

#include "analysis/cli_analysis_provider.h"
#include "analysis/executable_resolver.h"
#include "platform/localization.h"
#include "platform/paths.h"
#include "support/analysis_printers.h"
#include "support/antigravity_store.h"
#include "support/files.h"
#include "support/prompt_privacy.h"
#include "support/recorded_provider_test.h"
#include "support/recording_command_runner.h"
#include "support/temp_dir.h"
#include "support/work_directories.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Read = Result<std::string, AnalysisFailure>;
using Response = testing::RecordingCommandRunner::Response;

// The schema text the provider passes, used here to build the expected arguments.
const std::string kSchema =
    R"({"additionalProperties":false,"properties":{"markdown":{"type":"string"}},"required":["markdown"],"type":"object"})";
// kID is the run's conversation. kOtherID is stored as the user's own conversation, and in one row
// the table points at it instead of the run's.
const std::string kID = "5c0ffee0-1234-4abc-8def-0123456789ab";
const std::string kOtherID = "DEADBEEF-0000-4000-8000-000000000001";

Read fails(AnalysisError error) { return makeUnexpected(AnalysisFailure(std::move(error))); }

Read failed(int exitCode, std::string message) {
  return fails(
      AnalysisError::processFailed(AnalysisTool::antigravity, exitCode, std::move(message)));
}

using testing::permissionBits;
using testing::readFile;

// A whole-string ICU match. An invalid pattern leaves a failed status and counts as no match, so a
// broken matcher cannot pass the positive checks.
bool matchesWhole(const std::string& pattern, const std::string& subject) {
  UErrorCode status = U_ZERO_ERROR;
  icu::RegexMatcher matcher(icu::UnicodeString::fromUTF8(pattern),
                            icu::UnicodeString::fromUTF8(subject), 0, status);
  const bool matched = U_SUCCESS(status) && matcher.matches(status);
  return U_SUCCESS(status) && matched;
}

// One "result" event line.
std::string resultEvent(const json& result) {
  return json{{"event", "result"}, {"result", result}}.dump() + "\n";
}

TEST(AntigravityRunTest, ArgumentsAskForStreamsAndTheSchema) {
  // Both streams use stream-json, the schema is passed, and slash commands are off. --model and
  // its value are added at the end only when a model is given.
  const std::vector<std::string> expected = {
      "--input-format", "stream-json", "--output-format",         "stream-json",
      "--json-schema",  kSchema,       "--disable-slash-commands"};
  EXPECT_EQ(antigravityArguments(kSchema, std::nullopt), expected);
  std::vector<std::string> withModel = expected;
  withModel.insert(withModel.end(), {"--model", "gemini-3-pro"});
  EXPECT_EQ(antigravityArguments(kSchema, "gemini-3-pro"), withModel);
}

// The hooks file must parse to exactly this object: one PreToolUse entry whose matcher selects
// every tool name except finish, and whose command denies the call.
TEST(AntigravityRunTest, HooksFileDeniesEveryToolButFinish) {
  const json hooks = json::parse(antigravityHooksFile(), nullptr, false);
  // The matcher spells out "anything but finish" without lookahead. A name matches when it leaves
  // the letters of "finish" at some position, stops inside them, or goes on past them. For
  // example, "fin" matches through fin([^i].*)? with the optional group empty, and "finish_"
  // matches finish.+.
  const std::string matcher =
      "^([^f].*|f([^i].*)?|fi([^n].*)?|fin([^i].*)?|fini([^s].*)?|finis([^h].*)?|finish.+)$";
  const std::string command =
      R"(cat >/dev/null; echo '{"decision":"deny","reason":"Mevaro analysis runs without tools."}')";
  const json expected = {
      {"hooks",
       {{"PreToolUse",
         json::array({{{"matcher", matcher},
                       {"hooks", json::array({{{"type", "command"}, {"command", command}}})}}})}}}};
  EXPECT_EQ(hooks, expected);

  // The matcher does what it is for.
  for (const char* name : {"shell", "f", "fi", "fin", "fini", "finis", "finish_", "finished",
                           "Finish", "ffinish", "read_file", "finiSh"}) {
    EXPECT_TRUE(matchesWhole(matcher, name)) << name;
  }
  EXPECT_FALSE(matchesWhole(matcher, "finish"));

  // And the command swallows the hook's input and prints a denial.
  const std::string shell = R"(printf '%s\n' '{"tool_name":"shell"}' | ( )" + command + " )";
  FILE* pipe = ::popen(shell.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string printed;
  char buffer[256];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    printed.append(buffer, n);
  // pclose returns the shell's exit status, and 0 means the command finished normally after
  // reading its input.
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(json::parse(printed, nullptr, false),
            (json{{"decision", "deny"}, {"reason", "Mevaro analysis runs without tools."}}));
}

// The prompt goes in as one user event. JSON escaping turns its newline and tab into \n and \t, so
// the event stays on one line, while non-ASCII text stays as UTF-8.
TEST(AntigravityRunTest, StandardInputIsOneUserEventLine) {
  const std::string prompt = "Line 1\n\"Zdeněk\" said: \\o/\tüber 🙂";
  const std::string input = antigravityStandardInput(prompt);
  EXPECT_EQ(
      input,
      R"({"event":"user","message":{"content":"Line 1\n\"Zdeněk\" said: \\o/\tüber 🙂","role":"user"}})"
      "\n");
  // The only newline is the one that ends the line.
  EXPECT_EQ(input.find('\n'), input.size() - 1) << "exactly one line";

  // An invalid UTF-8 byte in the prompt becomes U+FFFD (EF BF BD) instead of making the JSON dump
  // fail.
  const json repaired = json::parse(antigravityStandardInput("a\xff"
                                                             "b"),
                                    nullptr, false);
  EXPECT_EQ(repaired["message"]["content"],
            "a\xEF\xBF\xBD"
            "b");
}

// rememberedAntigravityResult reads the output line by line and keeps the last line that decodes
// as a result event. A later result event without a usable result object, or with a null one,
// clears what was kept. A result line whose members have the wrong types does not count at all.
TEST(AntigravityRunTest, TheLastResultEventOfTheStreamIsRemembered) {
  const AntigravityResult success{kID, "SUCCESS", std::nullopt, AnalysisMarkdown{"M"}};
  const std::string successLine = resultEvent({{"conversation_id", kID},
                                               {"status", "SUCCESS"},
                                               {"structured_output", {{"markdown", "M"}}}});
  const std::string failureLine = resultEvent({{"status", "ERROR"}, {"error", "boom"}});
  const AntigravityResult failure{std::nullopt, "ERROR", "boom", std::nullopt};
  const struct {
    const char* name;
    std::string output;
    std::optional<AntigravityResult> expected;
  } kCases[] = {
      {"another event, the result and a final empty line",
       "{\"event\":\"message\",\"text\":\"hi\"}\n" + successLine + "\n", success},
      {"the second result decides", successLine + failureLine, failure},
      {"a second result without a result object leaves nothing",
       successLine + "{\"event\":\"result\"}\n", std::nullopt},
      {"a null result is none", successLine + "{\"event\":\"result\",\"result\":null}",
       std::nullopt},
      {"no result event", "{\"event\":\"message\"}\n{\"result\":{\"status\":\"SUCCESS\"}}\n",
       std::nullopt},
      {"nothing", "", std::nullopt},
      {"a line cut at the front, logs and blank lines are skipped",
       "ut\":{\"markdown\":\"x\"}}}\n\nWARN: slow\n\n" + successLine + "[1]\n\"result\"\n",
       success},
      {"lines that do not decode do not count",
       successLine + "{\"event\":\"result\",\"result\":{\"status\":1}}\n" +
           "{\"event\":\"result\",\"result\":{\"structured_output\":{\"markdown\":2}}}\n" +
           "{\"event\":7}\n",
       success},
      {"null members are absent, others ignored",
       R"({"event":"result","seq":3,"result":{"conversation_id":null,"status":"FAILED","error":null,"structured_output":null,"usage":{}}})",
       AntigravityResult{std::nullopt, "FAILED", std::nullopt, std::nullopt}},
      {"an escaped event name is the name", successLine + R"({"event":"\u0072esult"})",
       std::nullopt},
      {"CRLF line ends",
       "{\"event\":\"message\"}\r\n" + failureLine.substr(0, failureLine.size() - 1) + "\r\n",
       failure},
      {"invalid UTF-8 is repaired",
       resultEvent({{"status", "ERROR"}, {"error", "x"}})
           .insert(resultEvent({{"status", "ERROR"}, {"error", "x"}}).find('x') + 1, "\xff"),
       AntigravityResult{std::nullopt, "ERROR", "x\xEF\xBF\xBD", std::nullopt}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rememberedAntigravityResult(c.output), c.expected);
  }
}

// judgeAntigravityRun needs exit code 0, a status of exactly "SUCCESS" and structured output
// before it answers with the markdown encoded as JSON, and it then ignores any error text. A
// lower-case "success", exit code 1 or no result at all gives the generic error with the exit code
// as given.
TEST(AntigravityRunTest, JudgesTheRememberedResult) {
  // The apostrophe in the path shows the shell quoting of the sign-in command: each ' becomes '\''
  // inside single quotes.
  const fs::path exe = "/opt/it's/agy";
  const Read signIn = fails(
      AnalysisError::authenticationRequired(AnalysisTool::antigravity, "'/opt/it'\\''s/agy'"));
  const auto withError = [](std::string text) {
    return AntigravityResult{kID, "ERROR", std::move(text), std::nullopt};
  };
  // Error-text rules, in order. "authentication" in any letter case wins and asks for sign-in.
  // Otherwise 429 as a whole number, RESOURCE_EXHAUSTED or a limit wording gives the HTTP 429
  // error, quoting the first line, trimmed and with a period added, only when that line names a
  // limit or quota. A credits first line without a rate-limit sign is quoted as a plain error.
  // Anything else gives the generic text.
  const struct {
    const char* name;
    int exitCode;
    std::optional<AntigravityResult> remembered;
    Read expected;
  } kCases[] = {
      {"success", 0, AntigravityResult{kID, "SUCCESS", "ignored", AnalysisMarkdown{"# M"}},
       std::string(R"({"markdown":"# M"})")},
      {"success without structured output", 0,
       AntigravityResult{kID, "SUCCESS", std::nullopt, std::nullopt},
       fails(AnalysisError::invalidStructuredOutput("Antigravity returned no structured output."))},
      {"success with exit code 1", 1,
       AntigravityResult{kID, "SUCCESS", std::nullopt, AnalysisMarkdown{"M"}},
       failed(1, "Antigravity reported an error.")},
      {"status in another case", 0,
       AntigravityResult{kID, "success", std::nullopt, AnalysisMarkdown{"M"}},
       failed(0, "Antigravity reported an error.")},
      {"no result at all", 0, std::nullopt, failed(0, "Antigravity reported an error.")},
      {"no result, killed", 9, std::nullopt, failed(9, "Antigravity reported an error.")},
      {"authentication first", 1, withError("Authentication required. Run agy to sign in."),
       signIn},
      {"authentication in any case, anywhere", 0, withError("oauth: AUTHENTICATION expired"),
       signIn},
      {"authentication beats a rate limit", 1, withError("429 authentication quota"), signIn},
      {"429 and RESOURCE_EXHAUSTED without a limit line", 1, withError("429 RESOURCE_EXHAUSTED"),
       failed(1, "Antigravity reported an API error (HTTP 429).")},
      {"a quota line", 1, withError("Quota exceeded for model\nretry in 30s"),
       failed(1, "Antigravity reported an API error (HTTP 429): Quota exceeded for model.")},
      {"rate limit spelt with a hyphen", 0, withError("Rate-Limit hit"),
       failed(0, "Antigravity reported an API error (HTTP 429): Rate-Limit hit.")},
      {"429 inside a number is no status", 1, withError("request 14290 failed"),
       failed(1, "Antigravity reported an error.")},
      {"a credits line without a rate limit", 1, withError("  Out of credits\t\nmore"),
       failed(1, "Antigravity reported an error: Out of credits.")},
      {"the limit line must be the first line", 1, withError("Internal error\nusage limit"),
       failed(1, "Antigravity reported an API error (HTTP 429).")},
      {"an error without words that matter", 2, withError("Internal error"),
       failed(2, "Antigravity reported an error.")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judgeAntigravityRun(c.exitCode, c.remembered, exe), c.expected);
  }
}

TEST(AntigravityRunTest, EveryNewSentenceHasCzechAndSlovakTranslations) {
  // A msgid that differs from the code's text by one character silently falls back to English.
  for (const char* english :
       {"Antigravity reported an API error (HTTP 429).",
        "Antigravity reported an API error (HTTP 429): {1}.", "Antigravity reported an error.",
        "Antigravity reported an error: {1}.", "Antigravity returned no structured output.",
        "Codex did not create its structured response file.",
        "This version of Codex cannot run without the user's configuration. Update Codex and try "
        "again."}) {
    for (const char* language : {"cs", "sk"}) {
      // Comparing against the English result for the same sentence shows that each catalog has an
      // entry. Sentences with {1} get "L" as their value.
      EXPECT_NE(translate(english, language, {"L"}), translate(english, "en", {"L"}))
          << language << ": " << english;
    }
  }
}

class AntigravityProviderTest : public testing::RecordedProviderTest {
 protected:
  // The provider runs against a recording command runner. Before each test the user's own
  // conversation is stored under the home directory.
  AntigravityProviderTest() : RecordedProviderTest(AnalysisTool::antigravity, "agy") {
    testing::storeConversation(home_, kOtherID);  // the user's own conversation, never touched
  }

  // The sign-in probe is the only command run with the single argument models.
  static bool isProbe(const AnalysisCommand& command) {
    return command.arguments == std::vector<std::string>{"models"};
  }

  // Answers the sign-in probe with exit 0 and every analysis run with `run`.
  void onRun(std::function<Response(const AnalysisCommand&)> run) {
    // run is moved into the callback so that it outlives this call.
    runner_->respond = [run = std::move(run)](const AnalysisCommand& command) {
      return isProbe(command) ? Response(AnalysisCommandResult{}) : run(command);
    };
  }

  // Every stored entry except those of the user's own conversation.
  std::set<std::string> leftOfTheRun() const {
    std::set<std::string> left;
    for (const auto& entry : testing::storedEntries(home_)) {
      if (entry.find(kOtherID) == std::string::npos) left.insert(entry);
    }
    left.erase("annotations");
    left.erase("brain");
    left.erase("cache");
    left.erase("conversations");
    left.erase("presence");
    return left;
  }

  fs::path home_ = paths::homeDirectory();
};

TEST_F(AntigravityProviderTest, ProbesThenRunsWithHooksAndTheUserEventAndDeletesTheConversation) {
  provider_.model = "gemini-3-pro";
  provider_.requestTimeout = std::chrono::seconds(33);
  const std::string prompt = "Transcript:\n„Ahoj“, řekl Petr.";
  fs::path work;
  // Inside the run the work directory must already hold .agents/hooks.json with owner-only
  // permissions (0700 for the directory, 0600 for the file) and the exact hooks text. The callback
  // then stores the run's conversation, as the tool would.
  onRun([&](const AnalysisCommand& command) {
    work = command.currentDirectoryURL;
    EXPECT_EQ(permissionBits(work / ".agents"), 0700u);
    EXPECT_EQ(permissionBits(work / ".agents" / "hooks.json"), 0600u);
    EXPECT_EQ(readFile(work / ".agents" / "hooks.json"), antigravityHooksFile());
    testing::storeConversation(home_, kID);
    return Response(
        AnalysisCommandResult{0,
                              "{\"event\":\"start\"}\n" +
                                  resultEvent({{"conversation_id", kID},
                                               {"status", "SUCCESS"},
                                               {"structured_output", {{"markdown", "# Souhrn"}}}}),
                              "progress"});
  });

  EXPECT_EQ(provider_.rawMarkdown(prompt), Read("# Souhrn"));

  // Exactly two commands run. The probe runs with no input in the bin directory, with a 15-second
  // limit. The run has its own arguments, the user event as input, the work directory and the
  // provider's 33 seconds.
  const auto calls = runner_->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(
      calls[0].command,
      (AnalysisCommand{provider_.executableURL,
                       {"models"},
                       "",
                       bin_.path(),
                       std::chrono::seconds(15),
                       AnalysisExecutableResolver::searchPathFront(provider_.executableURL)}));
  EXPECT_EQ(calls[1].tool, AnalysisTool::antigravity);
  EXPECT_EQ(
      calls[1].command,
      (AnalysisCommand{provider_.executableURL, antigravityArguments(kSchema, "gemini-3-pro"),
                       antigravityStandardInput(prompt), work, std::chrono::seconds(33),
                       AnalysisExecutableResolver::searchPathFront(provider_.executableURL)}));
  EXPECT_TRUE(leftOfTheRun().empty());
  // The user's own conversation is still stored after cleanup.
  EXPECT_FALSE(testing::storedEntries(home_).empty()) << "the user's conversation stays";
  EXPECT_FALSE(fs::exists(work));
}

// When the probe reports signed out or times out, the run never starts: each row adds exactly one
// call, and no work directory is left behind. A probe time-out is passed on unchanged.
TEST_F(AntigravityProviderTest, NoRunWithoutASignIn) {
  const AnalysisFailure timedOut = AnalysisError::processTimedOut(AnalysisTool::antigravity);
  const struct {
    const char* name;
    Response probe;
    Read expected;
  } kCases[] = {
      {"signed out", Response(AnalysisCommandResult{1, "", "Not signed in"}),
       fails(AnalysisError::authenticationRequired(AnalysisTool::antigravity,
                                                   "'" + (bin_.path() / "agy").string() + "'"))},
      {"probe times out", Response(makeUnexpected(timedOut)), makeUnexpected(timedOut)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = runner_->calls().size();
    runner_->respond = [&](const AnalysisCommand& command) {
      EXPECT_TRUE(isProbe(command));
      return c.probe;
    };
    EXPECT_EQ(provider_.rawMarkdown("prompt"), c.expected);
    EXPECT_EQ(runner_->calls().size(), before + 1);
  }
  EXPECT_TRUE(testing::workDirectoriesLeft().empty());
}

// Each row stores the run's conversation and records it in the table before the run ends in its
// own way. Time-out, cancellation and a failed start still lead to cleanup.
TEST_F(AntigravityProviderTest, DeletesTheConversationHoweverTheRunEnds) {
  const AnalysisFailure timedOut = AnalysisError::processTimedOut(AnalysisTool::antigravity);
  const AnalysisFailure launch =
      AnalysisError::processLaunchFailed(AnalysisTool::antigravity, "Exec format error");
  const std::string errorResult = resultEvent({{"status", "ERROR"}, {"error", "Internal"}});
  const struct {
    const char* name;
    bool idInResult;
    std::string key;  // the work directory as the tool records it; "" for the path itself
    Response outcome;
    Read expected;
  } kCases[] = {
      {"failure result naming its conversation", true, "",
       Response(AnalysisCommandResult{
           1, resultEvent({{"conversation_id", kID}, {"status", "ERROR"}, {"error", "Internal"}}),
           ""}),
       failed(1, "Antigravity reported an error.")},
      {"failure result without an id", false, "",
       Response(AnalysisCommandResult{1, errorResult, ""}),
       failed(1, "Antigravity reported an error.")},
      {"no stream, recorded under /private", false, "/private",
       Response(AnalysisCommandResult{0, "", ""}), failed(0, "Antigravity reported an error.")},
      {"time-out", false, "", Response(makeUnexpected(timedOut)), makeUnexpected(timedOut)},
      {"cancellation", false, "", Response(makeUnexpected(AnalysisFailure(CancellationError{}))),
       makeUnexpected(AnalysisFailure(CancellationError{}))},
      {"failed start after the tool wrote its table", false, "", Response(makeUnexpected(launch)),
       makeUnexpected(launch)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    onRun([&](const AnalysisCommand& command) {
      testing::storeConversation(home_, kID);
      // The table key is the work directory, with /private in front for the row that needs it. In
      // the idInResult row the table points at kOtherID, so the run's conversation can only be
      // found through the id in the result.
      testing::recordLastConversation(home_, c.key + command.currentDirectoryURL.string(),
                                      c.idInResult ? kOtherID : kID);
      return c.outcome;
    });
    EXPECT_EQ(provider_.rawMarkdown("prompt"), c.expected);
    EXPECT_TRUE(leftOfTheRun().empty()) << "left: " << leftOfTheRun().size();
  }
}

// The prompt contains words the verdict reacts to, such as authentication, RESOURCE_EXHAUSTED and
// 429, so any copying of error text from it would show. Each row puts the prompt where an error
// message could pick it up.
TEST_F(AntigravityProviderTest, NoErrorRepeatsThePrompt) {
  const std::string prompt =
      "Meeting transcript, part 2 of 3.\n"
      "Eva: The authentication service migration is secret until March.\n"
      "Jan: RESOURCE_EXHAUSTED was what the old billing system said, 429 times.";
  const auto event = [&](json result) { return resultEvent(std::move(result)); };
  const struct {
    const char* name;
    int exitCode;
    std::string output;
  } kCases[] = {
      {"prompt as the error", 1, event({{"status", "ERROR"}, {"error", prompt}})},
      {"prompt after a limit line", 1,
       event({{"status", "ERROR"}, {"error", "Quota exceeded\n" + prompt}})},
      {"prompt as the stream", 1, prompt},
      {"prompt as an unusable answer", 0,
       event({{"status", "SUCCESS"}, {"structured_output", {{"text", prompt}}}})},
      {"prompt beside a success without an answer", 0,
       event({{"status", "SUCCESS"}, {"error", prompt}})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    onRun([&](const AnalysisCommand&) {
      // The prompt also fills the result's last text field in every row.
      return Response(AnalysisCommandResult{c.exitCode, c.output, prompt});
    });
    const auto outcome = provider_.rawMarkdown(prompt);
    ASSERT_FALSE(outcome.has_value());
    // The check looks for pieces of the prompt in the error, not only for the prompt as a whole.
    testing::expectNoPieceOfPrompt(outcome.error(), prompt);
  }
}

}  // namespace
}  // namespace mevaro
