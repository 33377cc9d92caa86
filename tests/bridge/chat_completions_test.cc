/*
 * Drives BridgeRequestHandler's chat-completions endpoint with a FakeToolRunner that records each
 * call and returns a preset answer or failure, and with a BridgeActiveTasks registry whose
 * observer is installed in SetUp. InlineExecutor runs each posted observer callback at once, so
 * every registry change is already in `observed` by the time handle returns.
 * expectOneTaskBegunAndEnded can therefore look for one list holding the task followed by one
 * empty list. Requests are built by completionRequest with the bearer token and an optional task
 * header, and refusals are compared byte for byte with envelope. Further tests cover prompt
 * flattening, failure mapping, cancellation through a stop_token, the interface language and a
 * handler with no registry.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/fake_tool_runner.h"
#include "bridge/request_handler.h"
#include "platform/user_defaults.h"

namespace mevaro {
namespace {

using nlohmann::json;
using testing::FakeToolRunner;

// The token every handler here is constructed with; completionRequest sends it as a bearer token,
// and the language test gets its 401 by removing that header.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// {"v":1,"title":"Weekly sync","part":2,"parts":5} in URL-safe Base64 without padding.
const std::string kTaskHeader = "eyJ2IjoxLCJ0aXRsZSI6IldlZWtseSBzeW5jIiwicGFydCI6MiwicGFydHMiOjV9";

// "chatcmpl-" and a lower-case canonical UUID.
bool isCompletionId(const std::string& id) {
  // Accepts exactly 9 + 36 = 45 characters: the prefix, then a UUID with hyphens at positions 8,
  // 13, 18 and 23 and 0-9 or a-f in the other 32 places, so an upper-case hex digit or a missing
  // hyphen fails.
  const std::string prefix = "chatcmpl-";
  if (id.size() != prefix.size() + 36 || id.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = id[prefix.size() + i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Runs work on the calling thread at once, and postAfter ignores its delay, so registry
// notifications finish inside handle and `observed` can be read right after it without waiting.
class InlineExecutor : public MainThreadExecutor {
 public:
  void post(std::function<void()> work) override { work(); }
  void postAfter(std::chrono::milliseconds, std::function<void()> work) override { work(); }
};

// Method, path, token and body have the same shape for every completion request here; only the
// task header is optional.
BridgeHTTPRequest completionRequest(std::string body,
                                    std::optional<std::string> taskHeader = std::nullopt) {
  BridgeHTTPRequest request;
  request.method = "POST";
  request.path = "/v1/chat/completions";
  request.headers["authorization"] = "Bearer " + kToken;
  if (taskHeader) request.headers["x-mevaro-task"] = *taskHeader;
  request.body = std::move(body);
  return request;
}

// Builds the error body by plain concatenation, so jsonMessage must already be JSON-escaped, as
// the \" in unknownModel are, and comparing against it also pins the member order to message, then
// type.
std::string envelope(const std::string& type, const std::string& jsonMessage) {
  return R"({"error":{"message":")" + jsonMessage + R"(","type":")" + type + R"("}})";
}

class ChatCompletionsTest : public ::testing::Test {
 protected:
  // Installed before any request so the first registry change is caught; the lock is needed
  // because in the cancellation test the change arrives on the request's thread.
  void SetUp() override {
    tasks->observeOnMainActor(executor, [this](const std::vector<BridgeActiveTask>& list) {
      std::lock_guard lock(mutex);
      observed.push_back(list);
    });
  }

  // Every list the registry's observer was shown, in order.
  std::vector<std::vector<BridgeActiveTask>> observedLists() {
    std::lock_guard lock(mutex);
    return observed;
  }

  // The registry saw exactly one task begin and end, for `tool`.
  void expectOneTaskBegunAndEnded(AnalysisTool tool) {
    // One begin-and-end shows as two notifications: a one-entry list when the task starts and an
    // empty list when it ends, after which the registry itself is empty.
    const auto lists = observedLists();
    ASSERT_EQ(lists.size(), 2u);
    ASSERT_EQ(lists[0].size(), 1u);
    EXPECT_EQ(lists[0][0].tool, tool);
    EXPECT_TRUE(lists[1].empty());
    EXPECT_TRUE(tasks->tasks().empty());
  }

  // Members initialise in declaration order, so runner and tasks exist before handler is built
  // from them; declaring handler above them would hand it empty pointers.
  std::shared_ptr<FakeToolRunner> runner = std::make_shared<FakeToolRunner>();
  std::shared_ptr<BridgeActiveTasks> tasks = BridgeActiveTasks::create();
  InlineExecutor executor;
  BridgeRequestHandler handler{kToken, runner, tasks};

  // Guards `observed`, which the observer fills and observedLists copies out.
  std::mutex mutex;
  std::vector<std::vector<BridgeActiveTask>> observed;
};

// Each case names the first check that fails, so together they fix the order: the body must be a
// JSON object, then nested at most 128 levels, then "stream" must not be true, then the model must
// be known, then messages must be a non-empty array of objects, then some message must carry text.
// For example "stream before model" is refused for streaming although its model is also bad, while
// "stream as string" is not boolean true and falls through to the model check.
TEST_F(ChatCompletionsTest, RefusalsComeInOrderAndNeverStartATask) {
  const std::string hi = R"([{"role":"user","content":"hi"}])";
  const std::string unknownModel =
      R"(Unknown model. Use \"claude\", \"codex\", \"local\", or \"claude:<model>\" / )"
      R"(\"codex:<model>\".)";
  static const struct {
    const char* name;
    std::string body;
    std::string message;  // as it appears inside the JSON body
  } kCases[] = {
      {"array", "[]", "The body is not a JSON object."},
      {"empty body", "", "The body is not a JSON object."},
      {"not JSON", "{model: claude}", "The body is not a JSON object."},
      {"string", R"("claude")", "The body is not a JSON object."},
      {"trailing garbage", R"({"model":"claude"} x)", "The body is not a JSON object."},
      {"invalid UTF-8", "{\"model\":\"claude\xff\"}", "The body is not a JSON object."},
      {"nested too deeply",
       R"({"stream":true,"x":)" + std::string(200, '[') + std::string(200, ']') + "}",
       "The body is nested more than 128 levels deep."},
      {"stream before model", R"({"stream":true,"model":"nope"})", "Streaming is not supported."},
      {"stream with a good request", R"({"stream":true,"model":"claude","messages":)" + hi + "}",
       "Streaming is not supported."},
      {"stream as string", R"({"stream":"true","model":"nope"})", unknownModel},
      {"no model", R"({"messages":)" + hi + "}", unknownModel},
      {"model not a string", R"({"model":["claude"],"messages":)" + hi + "}", unknownModel},
      {"unknown model", R"({"model":"gpt-4","messages":)" + hi + "}", unknownModel},
      {"local takes no model", R"({"model":"local:x","messages":)" + hi + "}", unknownModel},
      {"model before messages", R"({"model":"nope"})", unknownModel},
      {"no messages", R"({"model":"claude"})", "messages must be a non-empty array."},
      {"empty messages", R"({"model":"claude","messages":[]})",
       "messages must be a non-empty array."},
      {"string message", R"({"model":"claude","messages":["hi"]})",
       "messages must be a non-empty array."},
      {"one non-object", R"({"model":"claude","messages":[{"content":"hi"},null]})",
       "messages must be a non-empty array."},
      {"messages object", R"({"model":"claude","messages":{"content":"hi"}})",
       "messages must be a non-empty array."},
      {"blank content", R"({"model":"claude","messages":[{"content":"  "}]})",
       "messages carry no text."},
      {"line breaks only", R"({"model":"claude","messages":[{"content":"\n\r\t\u2028"}]})",
       "messages carry no text."},
      {"no content", R"({"model":"claude","messages":[{"role":"user"}]})",
       "messages carry no text."},
      {"image only", R"({"model":"claude","messages":[{"content":[{"type":"image_url"}]}]})",
       "messages carry no text."},
  };
  // SCOPED_TRACE adds the case name to any failure reported in this iteration.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const BridgeHTTPResponse response = handler.handle(completionRequest(c.body), {});
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, envelope("invalid_request_error", c.message));
  }
  // No refusal reached the tool runner or opened a task.
  EXPECT_TRUE(runner->calls().empty());
  EXPECT_TRUE(observedLists().empty());
}

// Bodies of the largest size in the shapes that cost a tree reader gigabytes: each is answered
// from the body alone, and the valid one runs with its prompt.
TEST_F(ChatCompletionsTest, LargestBodiesOfHostileShapesAreAnswered) {
  // 16 << 20 = 16,777,216 bytes, the length of every body built by filled.
  const std::size_t size = std::size_t{16} << 20;
  // `head`, then `piece` as often as fits (doubling, so a debug build builds it quickly).
  const auto filled = [size](std::string head, std::string_view piece, std::string_view tail) {
    // How many whole copies of piece fit between head and tail; for head `{"x":`, no tail and
    // piece "[", count is 16,777,216 - 5 = 16,777,211.
    const std::size_t count = (size - head.size() - tail.size()) / piece.size();
    // Starts from one copy and doubles while the doubled string still fits in count copies, so
    // about 24 appends build 16 million characters instead of millions of appends.
    std::string pieces(piece);
    while (pieces.size() * 2 <= count * piece.size()) pieces += pieces;
    // Adds the remainder, which after the loop is always shorter than pieces; with count 5 and a
    // one-character piece, pieces grows 1, 2, 4 and this appends 1 more.
    pieces.append(pieces, 0, count * piece.size() - pieces.size());
    return head + pieces + std::string(tail);
  };
  const std::string tooDeep = "The body is nested more than 128 levels deep.";
  // A body of nothing but '[' is refused as not an object rather than as too deep, so the object
  // check comes first; the last body is flat and valid, and its millions of members must not stop
  // it from running.
  static const struct {
    const char* name;
    std::string body;
    int status;
    std::string message;  // of a refusal
  } kCases[] = {
      {"nested arrays", std::string(size, '['), 400, "The body is not a JSON object."},
      {"nested arrays in a member", filled(R"({"x":)", "[", ""), 400, tooDeep},
      {"nested objects", filled("", R"({"a":)", ""), 400, tooDeep},
      {"millions of empty objects",
       filled(R"({"model":"claude","messages":[{"content":"hi"}],"x":[)", "{},", "{}]}"), 200, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const BridgeHTTPResponse response = handler.handle(completionRequest(c.body), {});
    EXPECT_EQ(response.status, c.status);
    if (c.status == 400) {
      EXPECT_EQ(response.body, envelope("invalid_request_error", c.message));
    }
  }
  // Only the valid body reached the runner, and its prompt is just "hi" however many empty objects
  // follow it.
  const auto calls = runner->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].promptText, "hi");
}

// promptText reads the messages array as text. Each message with text adds one block; blocks are
// joined by a blank line, and text parts within one message by a single line break. A string
// content counts even when empty, while a part counts only if it is an object with a string "text"
// and either no "type" or type exactly "text". One non-object part leaves its whole message
// without text. Nothing is trimmed, and input that is not an array gives "".
TEST(PromptTextTest, FlattensMessagesAndTheirTextParts) {
  static const struct {
    const char* name;
    const char* messages;
    const char* expected;
  } kCases[] = {
      {"strings and parts",
       R"([{"role":"system","content":"A"},
           {"role":"user","content":[{"type":"text","text":"B"},{"type":"image_url"},{"text":"C"}]},
           {"role":"assistant","content":"D"}])",
       "A\n\nB\nC\n\nD"},
      {"empty string still separates", R"([{"content":""},{"content":"x"}])", "\n\nx"},
      {"messages without text are skipped",
       R"([{"content":"a"},{"role":"user"},{"content":3},{"content":null},{"content":[]},
           {"content":[{"type":"image_url","text":"hidden"}]},{"content":"b"}])",
       "a\n\nb"},
      {"an array with a non-object has no text",
       R"([{"content":[{"type":"text","text":"x"},"y"]},{"content":"z"}])", "z"},
      {"parts whose type is not the string text",
       R"([{"content":[{"type":null,"text":"1"},{"type":"TEXT","text":"2"},{"type":1,"text":"3"},
                       {"type":"text","text":4},{"type":"text"},{"type":"text","text":"5"}]}])",
       "5"},
      {"empty part texts are kept", R"([{"content":[{"text":""},{"text":""}]}])", "\n"},
      {"untrimmed", R"([{"content":"  hi \n"}])", "  hi \n"},
      {"not an array", R"({"content":"x"})", ""},
  };
  // For "empty part texts are kept", two empty parts joined by one line break give "\n".
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BridgeRequestHandler::promptText(c.messages), c.expected);
  }
}

// "claude:sonnet" selects the claude tool with model "sonnet", while the answer echoes the model
// string as sent; system and user contents join with a blank line and the user's spaces survive.
TEST_F(ChatCompletionsTest, SuccessAnswersAChatCompletionWhileTheTaskIsShown) {
  std::vector<BridgeActiveTask> duringRun;
  runner->answer = std::string("# Weekly sync\n\n- caf\u00e9");
  // The runner calls this during the run, so it captures the registry while the task is active,
  // including the info taken from the task header.
  runner->duringRun = [&] { duringRun = tasks->tasks(); };

  const auto before = std::chrono::system_clock::now();
  const BridgeHTTPResponse response = handler.handle(
      completionRequest(
          R"({"model":"claude:sonnet","stream":false,"temperature":0.2,)"
          R"("messages":[{"role":"system","content":"Summarise."},{"role":"user","content":"  Hi  "}]})",
          kTaskHeader),
      {});
  const auto after = std::chrono::system_clock::now();

  ASSERT_EQ(response.status, 200);
  // Parsing without exceptions gives a discarded value on bad input, so the next check fails and
  // prints the body instead of throwing.
  const json body = json::parse(response.body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << response.body;
  // The five members are id, object, created, model and choices.
  EXPECT_EQ(body.size(), 5u) << "no other member (no usage): " << response.body;
  EXPECT_EQ(body["object"], "chat.completion");
  EXPECT_EQ(body["model"], "claude:sonnet");
  EXPECT_EQ(body["choices"], json::parse(R"([{"finish_reason":"stop","index":0,
      "message":{"content":"# Weekly sync\n\n- caf\u00e9","role":"assistant"}}])"));
  ASSERT_TRUE(body["id"].is_string());
  EXPECT_TRUE(isCompletionId(body["id"].get<std::string>())) << body["id"];
  ASSERT_TRUE(body["created"].is_number_integer());
  // Truncates to whole seconds; "created" is an integer count of seconds, so it must lie between
  // the seconds of the times taken just before and after the request.
  const auto seconds = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  EXPECT_GE(body["created"].get<std::int64_t>(), seconds(before));
  EXPECT_LE(body["created"].get<std::int64_t>(), seconds(after));

  const auto calls = runner->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].tool, AnalysisTool::claude);
  EXPECT_EQ(calls[0].model, "sonnet");
  EXPECT_EQ(calls[0].promptText, "Summarise.\n\n  Hi  ");

  ASSERT_EQ(duringRun.size(), 1u);
  EXPECT_EQ(duringRun[0].tool, AnalysisTool::claude);
  EXPECT_GE(duringRun[0].startedAt, before);
  EXPECT_LE(duringRun[0].startedAt, after);
  EXPECT_EQ(duringRun[0].info, (BridgeTaskInfo{"Weekly sync", std::int64_t{2}, std::int64_t{5}}));
  expectOneTaskBegunAndEnded(AnalysisTool::claude);
}

// Two requests cover three paths: a model with surrounding spaces, a task header that is not valid
// Base64, and the "local" model with no header.
TEST_F(ChatCompletionsTest, ModelIsEchoedAsSentAndEachCompletionGetsItsOwnIds) {
  std::vector<BridgeActiveTask> duringRun;
  // Appends rather than assigns so the task of each run is kept, one entry per run.
  runner->duringRun = [&] {
    const auto now = tasks->tasks();
    duringRun.insert(duringRun.end(), now.begin(), now.end());
  };
  const BridgeHTTPResponse first = handler.handle(
      completionRequest(R"({"model":" codex ","messages":[{"content":"x"}]})", "not base64!"), {});
  const BridgeHTTPResponse second =
      handler.handle(completionRequest(R"({"model":"local","messages":[{"content":"x"}]})"), {});
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(second.status, 200);
  // The model is echoed untouched, yet calls[0] below shows that " codex " still chose codex, with
  // no model.
  EXPECT_EQ(json::parse(first.body)["model"], " codex ");
  EXPECT_NE(json::parse(first.body)["id"], json::parse(second.body)["id"]);

  const auto calls = runner->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tool, AnalysisTool::codex);
  EXPECT_EQ(calls[0].model, std::nullopt);
  EXPECT_EQ(calls[1].tool, AnalysisTool::localCommand);

  // An invalid or missing task header leaves the task without a description.
  ASSERT_EQ(duringRun.size(), 2u);
  EXPECT_EQ(duringRun[0].info, std::nullopt);
  EXPECT_EQ(duringRun[1].info, std::nullopt);
  EXPECT_NE(duringRun[0].id, duringRun[1].id);
  EXPECT_TRUE(tasks->tasks().empty());
}

// Each failure kind maps to a status, an error type and a message. Most messages are the error's
// own errorDescription passed through, while the sign-in and timeout messages are spelled out
// here. Cancellation answers 499, and an OtherError exposes only its type name, never its detail
// text.
TEST_F(ChatCompletionsTest, FailuresAreMappedToStatusTypeAndMessage) {
  using Kind = AnalysisError::Kind;
  const AnalysisError notFound = AnalysisError::executableNotFound("/usr/bin/claude");
  const AnalysisError notRunnable = AnalysisError::executableNotRunnable("/opt/run");
  const AnalysisError failed = AnalysisError::processFailed(AnalysisTool::claude, 2, "x");
  const AnalysisError undecodable = AnalysisError::invalidStructuredOutput("no markdown");
  static const struct {
    const char* name;
    BridgeRunError failure;
    int status;
    const char* type;
    std::string message;
  } kCases[] = {
      {"not found", notFound, 503, "tool_unavailable", notFound.errorDescription()},
      {"not runnable", notRunnable, 503, "tool_unavailable", notRunnable.errorDescription()},
      {"unavailable here", AnalysisError::simple(Kind::localToolUnavailableOnThisPlatform), 503,
       "tool_unavailable",
       AnalysisError::simple(Kind::localToolUnavailableOnThisPlatform).errorDescription()},
      {"signed out",
       AnalysisError::authenticationRequired(AnalysisTool::codex, "'/usr/bin/codex' login"), 503,
       "authentication_required",
       "Codex is not signed in. Run in Terminal: '/usr/bin/codex' login"},
      {"timed out", AnalysisError::processTimedOut(AnalysisTool::codex), 504, "timeout",
       "Codex analysis timed out."},
      {"output too large", AnalysisError::simple(Kind::outputTooLarge), 413, "payload_too_large",
       AnalysisError::simple(Kind::outputTooLarge).errorDescription()},
      {"chunk too large", AnalysisError::simple(Kind::transcriptChunkTooLarge), 413,
       "payload_too_large",
       AnalysisError::simple(Kind::transcriptChunkTooLarge).errorDescription()},
      {"process failed", failed, 502, "cli_error", failed.errorDescription()},
      {"undecodable", undecodable, 502, "cli_error", undecodable.errorDescription()},
      {"empty output", AnalysisError::simple(Kind::emptyOutput), 502, "cli_error",
       AnalysisError::simple(Kind::emptyOutput).errorDescription()},
      {"local command off", BridgeLocalCommandError{}, 503, "tool_unavailable",
       "No local command is set up and turned on in Mevaro CLI Bridge. Set one up with Local "
       "command\u2026 in the bridge's menu."},
      {"cancelled", CancellationError{}, 499, "cancelled", "The request was cancelled."},
      {"other", OtherError{"FileSystemError", "disk full"}, 502, "cli_error",
       "The tool failed: FileSystemError"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    runner->answer = makeUnexpected(c.failure);
    const BridgeHTTPResponse response =
        handler.handle(completionRequest(R"({"model":"codex","messages":[{"content":"hi"}]})"), {});
    EXPECT_EQ(response.status, c.status);
    // nlohmann::json objects dump their keys sorted, so "message" precedes "type", the same order
    // envelope writes.
    const json expected{{"error", {{"type", c.type}, {"message", c.message}}}};
    EXPECT_EQ(response.body, expected.dump());
    EXPECT_TRUE(tasks->tasks().empty());
  }
  // Every case began and ended a task, which gives two notifications per case.
  EXPECT_EQ(observedLists().size(), 2 * std::size(kCases));
}

// A run that throws is still answered: 502 with the exception's type name rather than its message.
// Model "agy" maps to AnalysisTool::antigravity, and the task is ended all the same.
TEST_F(ChatCompletionsTest, AThrowingRunIsAnsweredAndItsTaskEnded) {
  runner->duringRun = [] { throw std::runtime_error("boom"); };
  const BridgeHTTPResponse response =
      handler.handle(completionRequest(R"({"model":"agy","messages":[{"content":"hi"}]})"), {});
  EXPECT_EQ(response.status, 502);
  EXPECT_EQ(response.body, envelope("cli_error", "The tool failed: runtime_error"));
  expectOneTaskBegunAndEnded(AnalysisTool::antigravity);
}

// holdUntilCancelled keeps the fake run blocked until its stop token fires; the jthread passes its
// own token to handle.
TEST_F(ChatCompletionsTest, CancellationReachesTheRunAndEndsTheTask) {
  runner->holdUntilCancelled = true;
  const BridgeRunError cancelled = CancellationError{};
  runner->answer = makeUnexpected(cancelled);
  BridgeHTTPResponse response;
  // response is written on the request thread and read only after join, so no lock is needed.
  std::jthread request([&](std::stop_token stop) {
    response = handler.handle(
        completionRequest(R"({"model":"claude","messages":[{"content":"hi"}]})", kTaskHeader),
        std::move(stop));
  });
  // Waiting here makes sure the task is registered before the registry is read; without it the
  // check could run before the request had started.
  ASSERT_TRUE(runner->waitUntilRunning());
  const auto running = tasks->tasks();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].tool, AnalysisTool::claude);

  // Stopping the thread's token reaches the blocked run, which then returns the CancellationError
  // set as its answer.
  request.request_stop();
  request.join();
  EXPECT_EQ(response.status, 499);
  EXPECT_EQ(response.body, envelope("cancelled", "The request was cancelled."));
  // The serialized status line uses "Status 499" as its reason phrase.
  EXPECT_EQ(response.serialized().rfind("HTTP/1.1 499 Status 499\r\n", 0), 0u);
  expectOneTaskBegunAndEnded(AnalysisTool::claude);
}

// The Mevaro app's language choice reaches every text the endpoints answer with, including
// the ones built around inserted values and the local command's own message.
TEST(ChatCompletionsLanguageTest, MessagesFollowTheInterfaceLanguage) {
  // Writes the shared interface-language setting before building each handler, then checks the
  // message in the error body for the 401 refusal, a signed-out tool with an inserted command, an
  // OtherError with its type name and the local-command error. None of these handlers has a
  // registry.
  const AnalysisError signedOut =
      AnalysisError::authenticationRequired(AnalysisTool::codex, "'/usr/bin/codex' login");
  const BridgeRunError localOff = BridgeLocalCommandError{};
  const BridgeRunError other = OtherError{"FileSystemError", ""};
  static const struct {
    const char* language;
    std::optional<BridgeRunError> failure;  // nothing: no token is sent
    int status;
    std::string message;
  } kCases[] = {
      {"cs", std::nullopt, 401, "Chyb\u011bj\u00edc\u00ed nebo neplatn\u00fd token mostu."},
      {"sk", signedOut, 503,
       "V n\u00e1stroji Codex nie ste prihl\u00e1sen\u00ed. Spustite v Termin\u00e1li: "
       "'/usr/bin/codex' login"},
      {"cs", other, 502, "N\u00e1stroj selhal: FileSystemError"},
      {"cs", localOff, 503,
       "V Mevaro CLI Bridge nen\u00ed nastaven a zapnut \u017e\u00e1dn\u00fd m\u00edstn\u00ed "
       "p\u0159\u00edkaz. Nastavte ho polo\u017ekou M\u00edstn\u00ed p\u0159\u00edkaz\u2026 v "
       "nab\u00eddce Mevaro CLI Bridge."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.language);
    // "cs" and "sk" are language codes; the setting goes into the shared group's file, which is
    // deleted at the end so later tests run with no language set.
    ASSERT_TRUE(UserDefaults::sharedGroup().set("mevaroInterfaceLanguage", c.language));
    auto runner = std::make_shared<FakeToolRunner>();
    if (c.failure) runner->answer = makeUnexpected(*c.failure);
    const BridgeRequestHandler handler(kToken, runner, nullptr);
    BridgeHTTPRequest request =
        completionRequest(R"({"model":"codex","messages":[{"content":"hi"}]})");
    // With the token removed this case is the 401 refusal, and no run takes place.
    if (!c.failure) request.headers.erase("authorization");

    const BridgeHTTPResponse response = handler.handle(request, {});
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(json::parse(response.body)["error"]["message"], c.message);
  }
  std::filesystem::remove(UserDefaults::sharedGroup().file());
}

// A null registry is accepted: the request runs and answers 200 with no task registration.
TEST(ChatCompletionsWithoutRegistryTest, RunsUnregistered) {
  auto runner = std::make_shared<FakeToolRunner>();
  const BridgeRequestHandler handler(kToken, runner, nullptr);
  const BridgeHTTPResponse response =
      handler.handle(completionRequest(R"({"model":"claude","messages":[{"content":"hi"}]})"), {});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(runner->calls().size(), 1u);
}

}  // namespace
}  // namespace mevaro
