/*
 * Checks BridgeRequestHandler's routing, token check, early answers, model listing and model-name
 * parsing against a FakeToolRunner. The fixture shares one runner between the test and the
 * handler. Tests set runner->statuses before calling handle(), then inspect calls() and
 * statusCalls() to show whether a request reached the tools. Each response's status, body and
 * headers are compared exactly. earlyAnswer() is probed for each arrival stage and pause flag, and
 * the static helpers tokensMatch, parseModel and bridgedTools are tested without a handler.
 */
#include "bridge/request_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "bridge/fake_tool_runner.h"

namespace mevaro {
namespace {

using testing::FakeToolRunner;

// Sixty-four characters. The near-miss cases drop, change, add or upper-case one part of it, so
// their meaning depends on this length.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// authorization defaults to a valid bearer header. std::nullopt leaves the header out entirely
// rather than sending it empty. The header key is written in lower case.
BridgeHTTPRequest makeRequest(std::string method, std::string path,
                              std::optional<std::string> authorization = "Bearer " + kToken,
                              std::string body = "") {
  BridgeHTTPRequest request;
  request.method = std::move(method);
  request.path = std::move(path);
  if (authorization) request.headers["authorization"] = *authorization;
  request.body = std::move(body);
  return request;
}

class RequestHandlerTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeToolRunner> runner = std::make_shared<FakeToolRunner>();
  BridgeRequestHandler handler{kToken, runner, nullptr};
};

// Every rejected token gives 401, even on an unknown path or with a disallowed method, so
// authentication comes before routing. With a valid token, the /v1 prefix is optional and the path
// must match exactly. A wrong method on a known path gives 405; anything else gives 404.
TEST_F(RequestHandlerTest, TokenIsJudgedBeforeTheRouteAndRoutesMatchExactly) {
  const std::string unauthorized =
      R"({"error":{"message":"Missing or invalid bridge token.","type":"authentication_error"}})";
  const std::string notAllowed =
      R"({"error":{"message":"Method not allowed.","type":"invalid_request_error"}})";
  const std::string unknownPath =
      R"({"error":{"message":"Unknown path.","type":"not_found_error"}})";
  const std::string notAnObject =
      R"({"error":{"message":"The body is not a JSON object.","type":"invalid_request_error"}})";
  const std::string emptyList = R"({"data":[],"object":"list"})";

  static const struct {
    const char* name;
    const char* method;
    const char* path;
    std::optional<std::string> authorization;
    int status;
    const std::string& body;
  } kCases[] = {
      {"no token, unknown path", "GET", "/nowhere", std::nullopt, 401, unauthorized},
      {"no token, models", "GET", "/v1/models", std::nullopt, 401, unauthorized},
      {"other scheme", "GET", "/v1/models", "Basic " + kToken, 401, unauthorized},
      {"last character differs", "GET", "/v1/models", "Bearer " + kToken.substr(0, 63) + "e", 401,
       unauthorized},
      {"one character short", "GET", "/v1/models", "Bearer " + kToken.substr(0, 63), 401,
       unauthorized},
      {"one character long", "GET", "/v1/models", "Bearer " + kToken + "0", 401, unauthorized},
      {"upper-case token", "GET", "/v1/models",
       "Bearer 0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", 401,
       unauthorized},
      {"models with prefix", "GET", "/v1/models", "Bearer " + kToken, 200, emptyList},
      {"models without prefix", "GET", "/models", "Bearer " + kToken, 200, emptyList},
      {"completions without prefix", "POST", "/chat/completions", "Bearer " + kToken, 400,
       notAnObject},
      {"POST models", "POST", "/v1/models", "Bearer " + kToken, 405, notAllowed},
      {"GET completions", "GET", "/v1/chat/completions", "Bearer " + kToken, 405, notAllowed},
      {"HEAD models", "HEAD", "/models", "Bearer " + kToken, 405, notAllowed},
      {"DELETE elsewhere", "DELETE", "/x", "Bearer " + kToken, 404, unknownPath},
      {"path case differs", "GET", "/V1/MODELS", "Bearer " + kToken, 404, unknownPath},
      {"trailing slash", "GET", "/v1/models/", "Bearer " + kToken, 404, unknownPath},
      {"other version", "GET", "/v2/models", "Bearer " + kToken, 404, unknownPath},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const BridgeHTTPResponse response =
        handler.handle(makeRequest(c.method, c.path, c.authorization), {});
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    // Every answer, error or success, carries exactly one header: the JSON content type.
    EXPECT_EQ(response.headers, (std::vector<std::pair<std::string, std::string>>{
                                    {"Content-Type", "application/json; charset=utf-8"}}));
  }
  // Even the successful model listings leave calls() empty, so listing models starts no tool.
  EXPECT_TRUE(runner->calls().empty());
}

// A shortened token on the model list and a missing token on a well-formed completion must both
// stop before the runner is asked for statuses or told to run anything.
TEST_F(RequestHandlerTest, RejectedTokensNeverReachTheTools) {
  handler.handle(makeRequest("GET", "/v1/models", "Bearer " + kToken.substr(1)), {});
  handler.handle(makeRequest("POST", "/v1/chat/completions", std::nullopt,
                             R"({"model":"claude","messages":[{"content":"hi"}]})"),
                 {});
  EXPECT_EQ(runner->statusCalls(), 0);
  EXPECT_TRUE(runner->calls().empty());
}

// What the server answers by itself: a bad token once the header section is in, an update in
// progress once the whole request is; everything else goes on to handle().
TEST_F(RequestHandlerTest, EarlyAnswersComeFromTheTokenTheArrivalAndThePausedFlag) {
  using Arrival = BridgeRequestHandler::Arrival;
  const std::string unauthorized =
      R"({"error":{"message":"Missing or invalid bridge token.","type":"authentication_error"}})";
  const std::string updating =
      R"({"error":{"message":"Mevaro CLI Bridge is installing an update. Try again in a )"
      R"(minute.","type":"bridge_updating"}})";
  // The token is judged at headerSection, but the pause only once the request is whole and only
  // for a valid token. A whole request with a missing or wrong token gets no early answer here, so
  // handle() gives the 401 itself.
  static const struct {
    const char* name;
    std::optional<std::string> authorization;
    Arrival arrival;
    bool paused;
    int status;  // 0: no early answer
    const std::string& body;
  } kCases[] = {
      {"header section, valid token", "Bearer " + kToken, Arrival::headerSection, false, 0, ""},
      {"header section, paused: judged once whole", "Bearer " + kToken, Arrival::headerSection,
       true, 0, ""},
      {"header section, wrong token", "Bearer " + kToken.substr(1), Arrival::headerSection, false,
       401, unauthorized},
      {"header section, no token, paused", std::nullopt, Arrival::headerSection, true, 401,
       unauthorized},
      {"whole, valid token", "Bearer " + kToken, Arrival::whole, false, 0, ""},
      {"whole, valid token, paused", "Bearer " + kToken, Arrival::whole, true, 503, updating},
      {"whole, no token: handle() answers", std::nullopt, Arrival::whole, false, 0, ""},
      {"whole, wrong token, paused: handle() answers", "Bearer " + kToken.substr(1), Arrival::whole,
       true, 0, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto answer = handler.earlyAnswer(
        makeRequest("POST", "/v1/chat/completions", c.authorization), c.arrival, c.paused);
    // A status of 0 means no answer is expected. ASSERT ends the test on a mismatch, so the
    // dereferences below only run when an answer exists.
    ASSERT_EQ(answer.has_value(), c.status != 0);
    if (!answer) continue;
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.body);
  }
}

// A length mismatch in either direction and a difference at the first or last byte must all fail.
// The decomposed pair shows the comparison is on bytes, with no Unicode normalization.
TEST(TokensMatchTest, ComparesEveryByte) {
  static const struct {
    const char* a;
    const char* b;
    bool match;
  } kCases[] = {
      {"", "", true},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abc", "bbc", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"", "a", false},
      {"\xc3\xa9", "\xc3\xa9", true},    // é as one scalar
      {"\xc3\xa9", "e\xcc\x81", false},  // é decomposed: canonically equal, not byte-equal
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(BridgeRequestHandler::tokensMatch(c.a, c.b), c.match);
  }
  // A NUL byte is compared like any other, not taken as the end of the string.
  EXPECT_FALSE(BridgeRequestHandler::tokensMatch(std::string("a\0b", 3), std::string("a\0c", 3)));
}

// std::nullopt marks an unknown version, no executable path or an unknown sign-in state. local is
// only set for the local command's entries here.
BridgeToolStatus status(AnalysisTool tool, std::optional<std::string> path,
                        std::optional<std::string> version, std::optional<bool> authenticated,
                        std::optional<BridgeLocalCommandAvailability> local = std::nullopt) {
  BridgeToolStatus s;
  s.tool = tool;
  s.executablePath = std::move(path);
  s.version = std::move(version);
  s.isAuthenticated = authenticated;
  s.localCommand = local;
  return s;
}

TEST_F(RequestHandlerTest, ModelListKeepsUsableToolsInTheOrderReported) {
  using Local = BridgeLocalCommandAvailability;
  // Expected: the runner's order is kept, and both codex entries are dropped, one signed out and
  // one with no path. agy stays with an empty version string because its path and sign-in are
  // known. The local command is listed while ready even though isAuthenticated is unset.
  runner->statuses = {
      status(AnalysisTool::antigravity, "/usr/bin/agy", std::nullopt, true),  // probe failed
      status(AnalysisTool::claude, "/usr/bin/claude", "2.1.0 (Claude Code)", true),
      status(AnalysisTool::codex, "/usr/bin/codex", "0.40.0", false),  // signed out
      status(AnalysisTool::codex, std::nullopt, std::nullopt, true),   // not found
      status(AnalysisTool::localCommand, "/opt/run", std::nullopt, std::nullopt, Local::ready),
  };
  const std::string expected =
      R"({"data":[)"
      R"({"id":"agy","object":"model","owned_by":"mevaro-bridge","version":""},)"
      R"j({"id":"claude","object":"model","owned_by":"mevaro-bridge","version":"2.1.0 (Claude Code)"},)j"
      R"({"id":"local","object":"model","owned_by":"mevaro-bridge","version":""}],)"
      R"("object":"list"})";
  // Both spellings of the route must give the same body.
  for (const char* path : {"/v1/models", "/models"}) {
    SCOPED_TRACE(path);
    const BridgeHTTPResponse response = handler.handle(makeRequest("GET", path), {});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, expected);
  }
}

TEST_F(RequestHandlerTest, LocalCommandIsListedOnlyWhenReady) {
  using Local = BridgeLocalCommandAvailability;
  // Each availability other than ready yields an empty list, even with a path, a version and
  // isAuthenticated set to true.
  for (Local availability :
       {Local::notSetUp, Local::notFound, Local::notExecutable, Local::disabled}) {
    // A configured path and a stray sign-in flag must not make a local command usable.
    runner->statuses = {status(AnalysisTool::localCommand, "/opt/run", "1", true, availability)};
    EXPECT_EQ(handler.handle(makeRequest("GET", "/v1/models"), {}).body,
              R"({"data":[],"object":"list"})");
  }
}

TEST(ParseModelTest, Grammar) {
  using Tool = AnalysisTool;
  // The tool name must match exactly in lower case after trimming white space, including U+2029
  // and U+00A0. The first colon splits off the model, which is trimmed too and gives nullopt when
  // left empty. Inner white space, control or format characters and a leading dash refuse the
  // name. local takes no model. ":claude" is read as claude with no model, while ":" and " : " are
  // refused.
  static const struct {
    const char* text;
    std::optional<Tool> tool;  // nothing: the name is refused
    std::optional<std::string> model;
  } kCases[] = {
      {"claude", Tool::claude, std::nullopt},
      {" codex ", Tool::codex, std::nullopt},
      {"\r\n\tcodex\u2029", Tool::codex, std::nullopt},
      {"claude:sonnet", Tool::claude, "sonnet"},
      {"codex: gpt-5 ", Tool::codex, "gpt-5"},
      {"codex:\u00a0gpt-5\t", Tool::codex, "gpt-5"},    // no-break space is white space
      {"codex:gpt-5:mini", Tool::codex, "gpt-5:mini"},  // only the first colon splits
      {"agy", Tool::antigravity, std::nullopt},
      {"agy:x", Tool::antigravity, "x"},
      {"claude:\u00e9t\u00e9", Tool::claude, "\u00e9t\u00e9"},
      {"local", Tool::localCommand, std::nullopt},
      {"local:", Tool::localCommand, std::nullopt},
      {"claude:", Tool::claude, std::nullopt},
      {":claude", Tool::claude, std::nullopt},
      {"claude: ", Tool::claude, std::nullopt},
      {"local:x", std::nullopt, std::nullopt},
      {"claude:-p", std::nullopt, std::nullopt},
      {"claude: -p", std::nullopt, std::nullopt},
      {"claude:a b", std::nullopt, std::nullopt},
      {"claude:a\u3000b", std::nullopt, std::nullopt},  // ideographic space (Zs)
      {"claude:a\nb", std::nullopt, std::nullopt},
      {"claude:\nsonnet", std::nullopt, std::nullopt},  // only white space is trimmed there
      {"claude:a\u2028b", std::nullopt, std::nullopt},
      {"claude:a\u200bb", std::nullopt, std::nullopt},  // zero-width space (Cf)
      {"claude:a\x7f", std::nullopt, std::nullopt},
      {"Claude", std::nullopt, std::nullopt},
      {"claude :x", std::nullopt, std::nullopt},
      {"antigravity", std::nullopt, std::nullopt},
      {"claudeAPI", std::nullopt, std::nullopt},
      {"appleIntelligence", std::nullopt, std::nullopt},
      {"mevaroBridge", std::nullopt, std::nullopt},
      {"unrecognized", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {":", std::nullopt, std::nullopt},
      {" : ", std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto selection = BridgeRequestHandler::parseModel(c.text);
    // A case with no tool expects the whole selection to be nullopt, so its model column is not
    // checked.
    if (!c.tool) {
      EXPECT_EQ(selection, std::nullopt);
      continue;
    }
    ASSERT_TRUE(selection.has_value());
    EXPECT_EQ(selection->tool, *c.tool);
    EXPECT_EQ(selection->model, c.model);
  }
}

// Order and count are compared exactly.
TEST(ParseModelTest, BridgedToolsAreTheFourRunnableToolsInSurveyOrder) {
  EXPECT_EQ(BridgeRequestHandler::bridgedTools(),
            (std::vector<AnalysisTool>{AnalysisTool::claude, AnalysisTool::codex,
                                       AnalysisTool::antigravity, AnalysisTool::localCommand}));
}

}  // namespace
}  // namespace mevaro
