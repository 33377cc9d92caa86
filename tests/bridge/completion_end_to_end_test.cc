// The request path with real processes: raw request bytes through the parser, the request
// handler, the bridge's tool runner and the production process runner, to fake tools and a
// local command, and the response back.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/process_runner.h"
#include "bridge/active_tasks.h"
#include "bridge/cli_bridge_tool_runner.h"
#include "bridge/fake_tools.h"
#include "bridge/http_request_parser.h"
#include "bridge/request_handler.h"
#include "platform/paths.h"
#include "platform/user_defaults.h"
#include "support/eventually.h"
#include "support/process_files.h"
#include "support/scoped_env.h"
#include "support/test_child.h"
#include "support/work_directories.h"

namespace mevaro {
namespace {

using testing::processEnds;
using testing::readFile;

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::FakeToolMachine;
using testing::FakeToolMachineTest;

// handler() builds the handler with this token, and request() sends it as the bearer token, so
// every request made here gets past the token check.
const std::string kToken(64, 'a');

// Waits up to five seconds for `file` to exist.

// Hands every command to the production runner with its time limit capped, so a time-out
// shows in well under the shortest limit a user can give the local command. Records the
// limit each command asked for.
class TimeLimitCap final : public AnalysisCommandRunning {
 public:
  // `inner` does the real work; `cap` is the largest time limit it is ever handed.
  TimeLimitCap(std::shared_ptr<AnalysisCommandRunning> inner, std::chrono::duration<double> cap)
      : inner_(std::move(inner)), cap_(cap) {}

  // The limit is recorded before it is capped, so requested() shows what the bridge asked for. For
  // example, the local command's 10 s limit is recorded as 10 s, while the inner runner gets
  // min(10 s, 300 ms) = 300 ms. The command is copied, so the caller's copy keeps its own limit.
  Result<AnalysisCommandResult, AnalysisFailure> run(const AnalysisCommand& command,
                                                     AnalysisTool tool,
                                                     std::stop_token stop) override {
    {
      // mutex_ guards requested_ between run calls and requested().
      const std::lock_guard lock(mutex_);
      requested_.push_back(command.timeout);
    }
    AnalysisCommand capped = command;
    capped.timeout = std::min(command.timeout, cap_);
    return inner_->run(capped, tool, std::move(stop));
  }

  // Returns a copy taken under the lock, so the caller can read it while runs go on.
  std::vector<std::chrono::duration<double>> requested() const {
    const std::lock_guard lock(mutex_);
    return requested_;
  }

 private:
  std::shared_ptr<AnalysisCommandRunning> inner_;
  std::chrono::duration<double> cap_;
  // mutable so that the const requested() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::chrono::duration<double>> requested_;
};

// All the bytes are given in one append call. Either a failed result or an empty inner value
// counts as not parsed: it fails the test and hands back a default request instead of
// dereferencing.
BridgeHTTPRequest parse(const std::string& bytes) {
  BridgeHTTPRequestParser parser;
  auto parsed = parser.append(bytes);
  if (!parsed || !*parsed) {
    ADD_FAILURE() << "the request did not parse";
    return {};
  }
  return **parsed;
}

// Content-Length is the body's size, so the parser sees exactly one complete request. A GET with
// no body sends a length of 0.
BridgeHTTPRequest request(const std::string& method, const std::string& path,
                          const std::string& body = {}) {
  std::ostringstream bytes;
  bytes << method << " " << path << " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        << "Authorization: Bearer " << kToken << "\r\n"
        << "Content-Type: application/json\r\nContent-Length: " << body.size() << "\r\n\r\n"
        << body;
  return parse(bytes.str());
}

// The body holds the model and a single user message whose content is `prompt`; dump escapes its
// quotes, tab and line breaks.
BridgeHTTPRequest completion(const std::string& model, const std::string& prompt) {
  return request(
      "POST", "/v1/chat/completions",
      json{{"model", model}, {"messages", {{{"role", "user"}, {"content", prompt}}}}}.dump());
}

json bodyOf(const BridgeHTTPResponse& response) {
  // With exceptions turned off, a body that is not JSON parses to a discarded value. Checks on it
  // then fail instead of throwing out of the test.
  return json::parse(response.body, nullptr, false);
}

// The type and message of an error envelope, or empty strings.
std::pair<std::string, std::string> errorOf(const BridgeHTTPResponse& response) {
  const json body = bodyOf(response);
  // A body that is not an object, including one that failed to parse, has no "error" member and
  // gives two empty strings.
  if (!body.contains("error")) return {};
  return {body["error"].value("type", ""), body["error"].value("message", "")};
}

class CompletionEndToEndTest : public FakeToolMachineTest {
 protected:
  // Saves the program, its arguments and its time limit in seconds to the store. The default limit
  // is 600 s.
  void setUpLocalCommand(const fs::path& program, std::vector<std::string> arguments = {},
                         std::int64_t timeoutSeconds = 600) {
    store().save({program.string(), std::move(arguments), timeoutSeconds, true});
  }

  // The bridge's request path over the production process runner with the bridge's own
  // capture limit and grace period; `cap` bounds every time limit.
  BridgeRequestHandler handler(std::chrono::duration<double> cap = 600s) {
    // Each call replaces cap_, so requested() lists only the commands of the most recently built
    // handler.
    cap_ = std::make_shared<TimeLimitCap>(
        std::make_shared<AnalysisProcessRunner>(
            static_cast<std::int64_t>(maximumStructuredOutputBytes), 2s),
        cap);
    // Every handler shares tasks_, so a test can check afterwards that no run is still registered.
    return BridgeRequestHandler(kToken, std::make_shared<CLIBridgeToolRunner>(cap_, store()),
                                tasks_);
  }

  testing::ScopedEnv env_;
  std::shared_ptr<BridgeActiveTasks> tasks_ = BridgeActiveTasks::create();
  std::shared_ptr<TimeLimitCap> cap_;
};

TEST_F(CompletionEndToEndTest, CompletesThroughEachToolAndTheLocalCommand) {
  FakeToolMachine::installFake("fake-claude", machine_.homeBin() / "claude");
  FakeToolMachine::installFake("fake-codex", machine_.bin() / "codex");
  FakeToolMachine::installFake("fake-agy", machine_.bin() / "agy");
  setUpLocalCommand(FakeToolMachine::installScript(machine_.bin() / "summarise",
                                                   "printf '# Local\\n\\n'\n/usr/bin/wc -c\n"));
  // The prompt has non-ASCII letters, both kinds of quote, a line break and a tab, so any change
  // made on the way to a tool shows in the counts.
  const std::string prompt = "Přepis schůzky: \"quoted\" and 'single'\n\tsecond line";
  const std::string bytes = std::to_string(prompt.size());
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is the number of code
  // points. It is smaller than the byte count here, so the agy row can only match if the whole
  // prompt reached the tool unchanged.
  const std::string characters = std::to_string(
      std::count_if(prompt.begin(), prompt.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  const BridgeRequestHandler bridge = handler();

  const struct {
    const char* model;
    std::string content;
  } kCases[] = {
      {"claude", "# Analysis\n\n" + bytes + " bytes"},
      {"claude:sonnet", "# Analysis\n\n" + bytes + " bytes"},
      {"codex:gpt-5", "# Codex\n\n" + bytes + " bytes"},
      {"agy", "# Antigravity\n\n" + characters + " characters"},
      {"local", "# Local\n\n" + bytes},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.model);
    // An empty stop token is never stopped, so the run ends only by itself.
    const BridgeHTTPResponse response = bridge.handle(completion(c.model, prompt), {});
    ASSERT_EQ(response.status, 200) << response.body;
    const json body = bodyOf(response);
    EXPECT_EQ(body["object"], "chat.completion");
    EXPECT_EQ(body["model"], c.model);
    EXPECT_EQ(body["choices"][0]["message"]["content"], c.content);
  }
  // Every successful run has removed its work directory and its active task.
  EXPECT_TRUE(testing::workDirectoriesLeft().empty());
  EXPECT_TRUE(tasks_->tasks().empty());
}

TEST_F(CompletionEndToEndTest, ModelListShowsOnlyUsableTools) {
  FakeToolMachine::installFake("fake-claude", machine_.homeBin() / "claude");
  FakeToolMachine::installFake("fake-agy", machine_.bin() / "agy");
  // Installed but signed out: probed, not listed.
  FakeToolMachine::installFake("fake-codex", machine_.bin() / "codex");
  // With codex in this mode, the expected list has claude, agy and local in that order; local's
  // version is an empty string.
  env_.set("FAKE_CODEX_MODE", "not-signed-in");
  setUpLocalCommand(FakeToolMachine::installScript(machine_.bin() / "summarise", "exit 0\n"));
  const BridgeRequestHandler bridge = handler();

  const json expected = {
      {"object", "list"},
      {"data",
       {{{"id", "claude"},
         {"object", "model"},
         {"owned_by", "mevaro-bridge"},
         {"version", "2.1.9 (Claude Code)"}},
        {{"id", "agy"}, {"object", "model"}, {"owned_by", "mevaro-bridge"}, {"version", "1.4.2"}},
        {{"id", "local"}, {"object", "model"}, {"owned_by", "mevaro-bridge"}, {"version", ""}}}}};
  // Both paths must give the same list.
  for (const char* path : {"/v1/models", "/models"}) {
    SCOPED_TRACE(path);
    const BridgeHTTPResponse response = bridge.handle(request("GET", path), {});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(bodyOf(response), expected);
  }
}

TEST_F(CompletionEndToEndTest, SignedOutToolAnswersWithItsSignInCommand) {
  const fs::path claude =
      FakeToolMachine::installFake("fake-claude", machine_.homeBin() / "claude");
  env_.set("FAKE_CLAUDE_MODE", "not-signed-in");

  const BridgeHTTPResponse response = handler().handle(completion("claude", "hello"), {});

  EXPECT_EQ(response.status, 503);
  const auto [type, message] = errorOf(response);
  EXPECT_EQ(type, "authentication_required");
  EXPECT_EQ(message,
            "Claude Code is not signed in. Run in Terminal: '" + claude.string() + "' auth login");
}

// The local command's shortest limit is 10 s; the cap ends it after 300 ms instead. The
// recorded limit shows which one the bridge asked for.
TEST_F(CompletionEndToEndTest, TimedOutRunAnswers504AndLeavesNothingBehind) {
  FakeToolMachine::installFake("fake-claude", machine_.homeBin() / "claude");
  env_.set("FAKE_CLAUDE_MODE", "hang");
  // The local command runs the test child, which sleeps for 30 s, with a 10 s limit; claude hangs
  // in its fake mode.
  setUpLocalCommand(testing::testChildPath(), {"sleep", "30"}, 10);
  const struct {
    const char* model;
    std::chrono::duration<double> limit;
  } kCases[] = {{"local", 10s}, {"claude", 600s}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.model);
    // A fresh handler for each case means cap_ records only this case's command, so requested()
    // must hold exactly that one limit.
    const BridgeRequestHandler bridge = handler(300ms);
    const auto start = std::chrono::steady_clock::now();

    const BridgeHTTPResponse response = bridge.handle(completion(c.model, "hello"), {});

    // Ending in under 5 s shows that the 300 ms cap stopped the run, not the 10 s or 600 s limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(response.status, 504);
    EXPECT_EQ(errorOf(response).first, "timeout");
    EXPECT_EQ(cap_->requested(), std::vector<std::chrono::duration<double>>{c.limit});
    EXPECT_TRUE(testing::workDirectoriesLeft().empty());
  }
}

// The client goes away mid-run: the tool and everything it started end promptly, and the
// request is answered 499.
TEST_F(CompletionEndToEndTest, CancellationEndsTheToolsWholeProcessGroup) {
  FakeToolMachine::installFake("fake-claude", machine_.homeBin() / "claude");
  env_.set("FAKE_CLAUDE_MODE", "hang");
  const fs::path record = machine_.root() / "record";
  // The fake writes its stdin to the record path plus ".stdin" and its process id to the path plus
  // ".pid"; the table below waits for and reads these files.
  env_.set("FAKE_CLAUDE_RECORD", record.string());
  // Starts a child in its group, writes both process ids, and waits.
  setUpLocalCommand(FakeToolMachine::installScript(machine_.bin() / "summarise",
                                                   "/bin/sleep 60 &\n"
                                                   "echo \"$$ $!\" > \"$1.tmp\"\n"
                                                   "/bin/mv \"$1.tmp\" \"$1\"\n"
                                                   "wait\n"),
                    {(machine_.root() / "local-pids").string()});

  // The local script writes its file through a temporary file and a move. The file therefore
  // appears complete at once, so it can serve both as the ready signal and as the id list.
  const struct {
    const char* model;
    fs::path ready;     // exists once every process of the run is up
    fs::path pidsFile;  // the process ids to watch, separated by white space
  } kCases[] = {
      {"local", machine_.root() / "local-pids", machine_.root() / "local-pids"},
      {"claude", record.string() + ".stdin", record.string() + ".pid"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.model);
    const BridgeRequestHandler bridge = handler();
    BridgeHTTPResponse response;
    std::atomic<bool> answered = false;
    // The jthread passes its stop_token to the lambda and the handler gets that token, so
    // request_stop() plays the part of a client that went away.
    std::jthread client([&](std::stop_token stop) {
      response = bridge.handle(completion(c.model, "hello"), std::move(stop));
      answered = true;
    });
    // Waiting until every process is up makes sure the ids exist before the stop is requested.
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(c.ready); }));
    std::vector<pid_t> pids;
    std::istringstream text(readFile(c.pidsFile));
    // Reads ids separated by white space until extraction fails.
    for (pid_t pid = 0; text >> pid;) pids.push_back(pid);
    ASSERT_FALSE(pids.empty());

    const auto start = std::chrono::steady_clock::now();
    client.request_stop();
    // Polls every 5 ms for up to 5 s, so a stop that never arrives cannot hang the test.
    while (!answered && std::chrono::steady_clock::now() - start < 5s) {
      std::this_thread::sleep_for(5ms);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!answered) {
      // The cancellation never reached the tool; end it so the test can report that.
      for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    }
    client.join();

    EXPECT_LT(elapsed, 1s);
    EXPECT_EQ(response.status, 499);
    EXPECT_EQ(errorOf(response).first, "cancelled");
    // The list includes the background sleep, so this checks that processes the tool started ended
    // too, not only the tool itself.
    for (const pid_t pid : pids) EXPECT_TRUE(processEnds(pid)) << "process " << pid;
    EXPECT_TRUE(tasks_->tasks().empty());
    EXPECT_TRUE(testing::workDirectoriesLeft().empty());
  }
}

// Tools that fail after writing the whole prompt to standard error (Antigravity also into its
// error result): nothing of it may reach the client, only byte counts and fixed sentences.
TEST_F(CompletionEndToEndTest, FailuresNeverCarryThePrompt) {
  FakeToolMachine::installFake("fake-claude", machine_.homeBin() / "claude");
  FakeToolMachine::installFake("fake-codex", machine_.bin() / "codex");
  FakeToolMachine::installFake("fake-agy", machine_.bin() / "agy");
  for (const char* mode : {"FAKE_CLAUDE_MODE", "FAKE_CODEX_MODE", "FAKE_AGY_MODE"}) {
    env_.set(mode, "echo-prompt-fail");
  }
  setUpLocalCommand(
      FakeToolMachine::installScript(machine_.bin() / "summarise", "/bin/cat >&2\nexit 1\n"));
  // The prompt is plain text that the failing tools echo to standard error; the checks below make
  // sure none of it shows in the answer.
  const std::string prompt =
      "Board meeting, 4 March. Alice: the merger with Northwind closes on Friday.\n"
      "Bob: revenue fell twelve percent in the second quarter.\n"
      "Carol: keep the layoffs confidential until the announcement.";
  const BridgeRequestHandler bridge = handler();

  // The fakes exit with 2 and the local script with 1. For these, the message reports only the
  // prompt's size in bytes. The agy row instead expects a fixed sentence with no byte count.
  const std::string summary = ": The command wrote " + std::to_string(prompt.size()) +
                              " bytes to stderr; its content was not persisted.";
  const struct {
    const char* model;
    std::string message;
  } kCases[] = {
      {"claude", "Claude Code failed with exit code 2" + summary},
      {"codex", "Codex failed with exit code 2" + summary},
      {"agy", "Antigravity failed with exit code 2: Antigravity reported an error."},
      {"local", "Local command failed with exit code 1" + summary},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.model);
    const BridgeHTTPResponse response = bridge.handle(completion(c.model, prompt), {});
    EXPECT_EQ(response.status, 502);
    const auto [type, message] = errorOf(response);
    EXPECT_EQ(type, "cli_error");
    EXPECT_EQ(message, c.message);
    // Checks every 16-byte window of the prompt, prompt.size() − 15 windows in all, against both
    // the message and the raw body. Any leaked run of 16 or more bytes therefore fails. ASSERT
    // stops at the first hit rather than reporting every overlapping window.
    for (std::size_t i = 0; i + 16 <= prompt.size(); ++i) {
      const std::string piece = prompt.substr(i, 16);
      ASSERT_EQ(message.find(piece), std::string::npos) << "\"" << piece << "\" in " << message;
      ASSERT_EQ(response.body.find(piece), std::string::npos) << "\"" << piece << "\"";
    }
  }
}

}  // namespace
}  // namespace mevaro
