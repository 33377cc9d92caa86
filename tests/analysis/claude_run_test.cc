/*
 * Tests the Claude Code helpers without running any process: the fixed argument list built by
 * claudeArguments, how readClaudeResult turns an exit code with captured stdout and stderr into an
 * answer or a typed AnalysisFailure, the interface language of those failure texts, and
 * decodeClaudeAuthenticationStatus. Each test is table-driven. It feeds literal inputs into one
 * function and compares the whole result, while SCOPED_TRACE names the row that failed.
 */
#include "analysis/claude_run.h"

#include <gtest/gtest.h>

#include "support/analysis_printers.h"
#include "support/scoped_env.h"

namespace mevaro {
namespace {

// The schema reaches the command line as one argument, unchanged, so the expected list holds it as
// an exact string rather than as parsed JSON.
const char* const kSchema =
    R"({"additionalProperties":false,"properties":{"markdown":{"type":"string"}},"required":["markdown"],"type":"object"})";

// The empty strings after --tools and --setting-sources are arguments of their own. The vectors
// are compared element by element, so dropping either one, or reordering any pair, fails the test.
TEST(ClaudeRunTest, ArgumentsSwitchEverythingOffAndAddTheModelLast) {
  const std::vector<std::string> expected = {"--print",
                                             "--input-format",
                                             "text",
                                             "--output-format",
                                             "json",
                                             "--json-schema",
                                             kSchema,
                                             "--no-session-persistence",
                                             "--tools",
                                             "",
                                             "--permission-mode",
                                             "dontAsk",
                                             "--disable-slash-commands",
                                             "--strict-mcp-config",
                                             "--mcp-config",
                                             R"({"mcpServers":{}})",
                                             "--setting-sources",
                                             ""};
  // Without a model the list ends at the setting sources.
  EXPECT_EQ(claudeArguments(kSchema, std::nullopt), expected);

  std::vector<std::string> withModel = expected;
  // A model adds exactly two elements at the very end, so "--model" and its value must come after
  // every other switch.
  withModel.insert(withModel.end(), {"--model", "opus"});
  EXPECT_EQ(claudeArguments(kSchema, "opus"), withModel);
}

using Read = Result<std::string, AnalysisFailure>;

// Wraps an AnalysisError in the failure type so that each table row can state its expected Read
// directly.
Read fails(AnalysisError error) { return makeUnexpected(AnalysisFailure(std::move(error))); }

TEST(ClaudeRunTest, ReadsAnswersAndRecognisesFailures) {
  // The path holds a single quote to exercise quoting in the login command shown to the user.
  const std::filesystem::path exe = "/opt/b's/claude";
  // The path is wrapped in single quotes, and its inner quote is written as '\'' (close, escaped
  // quote, reopen), which is the usual POSIX shell quoting; " auth login" follows.
  const std::string login = "'/opt/b'\\''s/claude' auth login";
  const Read signIn = fails(AnalysisError::authenticationRequired(AnalysisTool::claude, login));
  const auto failed = [](int code, std::string message) {
    return fails(AnalysisError::processFailed(AnalysisTool::claude, code, std::move(message)));
  };
  const auto invalid = [](std::string detail) {
    return fails(AnalysisError::invalidStructuredOutput(std::move(detail)));
  };
  // Expected when the JSON object has neither member, for example a result envelope with is_error
  // false.
  const std::string neither = "Claude returned neither structured_output nor result.";

  // Rows run from successful reads through sign-in detection, API error envelopes, nonzero exits
  // and malformed answers. A processFailed code is the exit code as given. An envelope with
  // is_error true under exit 0 therefore fails with code 0.
  const struct {
    const char* name;
    int exitCode;
    std::string output;
    std::string error;
    Read expected;
  } kCases[] = {
      {"structured_output wins over result; is_error false is no failure", 0,
       R"({"is_error":false,"result":"prose","structured_output":{"markdown":"M","x":1}})", "",
       std::string(R"({"markdown":"M"})")},
      {"the output itself is the answer, unchanged", 0, "{\"markdown\": \"# Hi\", \"x\": 1}\n", "",
       std::string("{\"markdown\": \"# Hi\", \"x\": 1}\n")},
      {"result holds the answer", 0, R"({"result":"{\"markdown\":\"R\"}"})", "",
       std::string(R"({"markdown":"R"})")},
      {"null members count as absent", 0,
       R"({"is_error":null,"structured_output":null,"result":"{\"markdown\":\"\"}"})", "",
       std::string(R"({"markdown":""})")},

      {"status 401", 0, R"({"is_error":true,"api_error_status":401,"result":"x"})", "", signIn},
      {"expired OAuth token, any case", 0,
       R"({"is_error":true,"result":"API Error: oauth ACCESS token has EXPIRED."})", "", signIn},
      {"Failed to authenticate", 0,
       R"({"is_error":true,"result":"Failed to authenticate. API Error: 401"})", "", signIn},
      {"failed to authenticate is case-sensitive", 0,
       R"({"is_error":true,"result":"failed to authenticate"})", "",
       failed(0, "Claude reported an API error.")},
      {"not signed in, exit 1 (current tool)", 1,
       R"({"type":"result","subtype":"success","is_error":true,"api_error_status":null,)"
       R"("api_error":"no_credential","duration_ms":0,"result":"Not logged in · Please run /login"})",
       "", signIn},
      {"Not logged in result alone", 1, R"({"is_error":true,"result":"Not logged in"})", "",
       signIn},
      {"no_credential alone", 0, R"({"is_error":true,"api_error":"no_credential"})", "", signIn},
      {"authentication_failed", 1,
       R"({"is_error":true,"api_error":"authentication_failed","result":"Invalid key"})", "",
       signIn},
      {"an api_error of another type does not spoil the envelope", 3,
       R"({"is_error":true,"api_error":{"type":"overloaded"},"api_error_status":529})", "",
       failed(3, "Claude reported an API error (HTTP 529).")},
      {"sign-in words without is_error are no failure", 0,
       R"({"api_error":"no_credential","result":"Not logged in"})", "",
       std::string("Not logged in")},

      {"429 with a usage line", 0,
       R"({"is_error":true,"api_error_status":429,"result":"  Weekly usage limit reached\nreset at 5"})",
       "", failed(0, "Claude reported an API error (HTTP 429): Weekly usage limit reached")},
      {"429 without a usage line", 1,
       R"({"is_error":true,"api_error_status":429,"result":"Too many requests"})", "",
       failed(1, "Claude reported an API error (HTTP 429).")},
      {"a usage line with another status is not shown", 0,
       R"({"is_error":true,"api_error_status":500,"result":"usage limit"})", "",
       failed(0, "Claude reported an API error (HTTP 500).")},
      {"error without status or result", 2, R"({"is_error":true})", "",
       failed(2, "Claude reported an API error.")},

      {"exit 1, not JSON", 1, "garbage", "boom!",
       failed(1, "The command wrote 5 bytes to stderr; its content was not persisted.")},
      {"exit 1, an envelope that does not decode is no error report", 1,
       R"({"is_error":"yes","api_error_status":401})", "",
       failed(1, "No diagnostic output. Check the AI tool in Settings, then retry AI analysis.")},
      {"exit 1 with a good answer", 1, R"({"markdown":"M"})", "",
       failed(1, "No diagnostic output. Check the AI tool in Settings, then retry AI analysis.")},

      {"result is passed on for decoding", 0, R"({"result":"Here is your analysis."})", "",
       std::string("Here is your analysis.")},
      {"neither member", 0, R"({"type":"result","is_error":false})", "", invalid(neither)},
      {"not an object", 0, "[1,2]", "", invalid("the answer is not a JSON object.")},
      {"not JSON at all", 0, "", "", invalid("the answer is not valid JSON.")},
      {"cut short", 0, R"({"structured_output":{"markdown":"abc)", "",
       invalid("the answer is not valid JSON.")},
      {"result of the wrong type", 0, R"({"result":42})", "",
       invalid("the member \"result\" has an unexpected type.")},
      {"structured_output of the wrong shape", 0,
       R"({"result":"{\"markdown\":\"R\"}","structured_output":{"markdown":3}})", "",
       invalid("the member \"markdown\" is not a string.")},
  };
  // Rows with a nonzero exit show the case split. "garbage" with stderr "boom!" reports only the
  // 5-byte count of stderr. An envelope that does not decode, or even a valid answer, falls back
  // to the generic "No diagnostic output" text.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The brace list is exit code, stdout, stderr in that order. exe feeds the login command
    // expected in sign-in failures.
    EXPECT_EQ(readClaudeResult({c.exitCode, c.output, c.error}, exe), c.expected);
  }
}

// Each row checks one text in Czech or Slovak. processFailed keeps its text in message, while
// invalid structured output keeps it in detail, hence the branch in the comparison.
TEST(ClaudeRunTest, FailureTextsFollowTheInterfaceLanguage) {
  static const struct {
    const char* language;
    const char* output;
    const char* expected;
  } kCases[] = {
      {"cs", R"({"is_error":true,"api_error_status":429,"result":"Usage limit reached"})",
       "Claude ohlásil chybu API (HTTP 429): Usage limit reached"},
      {"sk", R"({"is_error":true})", "Claude nahlásil chybu API."},
      {"cs", R"({"type":"result"})", "Claude nevrátil ani structured_output, ani result."},
      {"sk", R"({"structured_output":{}})", "chýba člen „markdown“."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    // Declared inside the loop, so the LANGUAGE setting lives only for the read of this row.
    testing::ScopedEnv env;
    env.set("LANGUAGE", c.language);
    const auto read = readClaudeResult({0, c.output, ""}, "/bin/claude");
    // Stops the row before std::get would be applied to a result that holds no error.
    ASSERT_FALSE(read.has_value());
    const auto& error = std::get<AnalysisError>(read.error());
    // For example, a 429 envelope under "cs" yields a processFailed message that keeps the usage
    // line "Usage limit reached" untranslated after the localized prefix.
    EXPECT_EQ(error.kind == AnalysisError::Kind::processFailed ? error.message : error.detail,
              c.expected);
  }
}

// Only a JSON boolean true in loggedIn means signedIn. A string "true", a missing key, plain text
// and empty output all decode as signedOut, so this decoding has no failure case.
TEST(ClaudeRunTest, AuthenticationStatusNeedsABooleanLoggedIn) {
  static const struct {
    const char* output;
    AnalysisAuthenticationStatus expected;
  } kCases[] = {
      {R"({"loggedIn":true,"authMethod":"claude.ai"})", AnalysisAuthenticationStatus::signedIn},
      {R"({"loggedIn":false})", AnalysisAuthenticationStatus::signedOut},
      {R"({"loggedIn":"true"})", AnalysisAuthenticationStatus::signedOut},
      {R"({})", AnalysisAuthenticationStatus::signedOut},
      {"Logged in as someone", AnalysisAuthenticationStatus::signedOut},
      {"", AnalysisAuthenticationStatus::signedOut},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.output);
    // The decoder returns the status itself, not a Result, so the comparison is direct.
    EXPECT_EQ(decodeClaudeAuthenticationStatus(c.output), c.expected);
  }
}

}  // namespace
}  // namespace mevaro
