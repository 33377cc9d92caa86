// Where the time of a maximal (16 MiB) completion goes inside the bridge: reading the body
// and building the prompt (against a full JSON tree as a yardstick), the whole handler without a
// tool, and writing the prompt to a program through the process runner. bench/bridge_bench.py
// measures the same request end to end against the running executable.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "analysis/process_runner.h"
#include "bridge/completion_body.h"
#include "bridge/request_handler.h"

namespace {

using nlohmann::json;

const std::string kToken(64, 'a');

// A request body of exactly 16 MiB: one user message whose content fills the rest.
std::string maximalBody(const std::string& model) {
  const std::string envelope =
      R"({"model":")" + model + R"(","messages":[{"role":"user","content":""}]})";
  std::string body = envelope;
  const std::size_t fill = (std::size_t{16} << 20) - envelope.size();
  body.insert(body.size() - 4, std::string(fill, 'a'));  // before the closing quote
  return body;
}

class Answering : public mevaro::BridgeToolRunning {
 public:
  std::vector<mevaro::BridgeToolStatus> toolStatuses() override { return {}; }
  mevaro::Result<std::string, mevaro::BridgeRunError> run(mevaro::AnalysisTool,
                                                          const std::optional<std::string>&,
                                                          const mevaro::SharedText& prompt,
                                                          std::stop_token) override {
    benchmark::DoNotOptimize(prompt.view().data());
    return std::string("ok");
  }
};

// Reading the body: the members the endpoint uses and the prompt, built in one pass.
void readBody(benchmark::State& state) {
  const std::string body = maximalBody("local");
  for (auto _ : state) {
    auto read = mevaro::readCompletionBody(body);
    if (!read) state.SkipWithError("the body was refused");
    benchmark::DoNotOptimize(read->promptText.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(readBody)->Unit(benchmark::kMillisecond);

// A valid request whose ignored member holds millions of empty objects: the most structure a
// 16 MiB body can carry, every piece of it checked and skipped.
void readBodyOfEmptyObjects(benchmark::State& state) {
  std::string body = R"({"model":"local","messages":[{"content":"hi"}],"x":[)";
  while (body.size() + 7 < (std::size_t{16} << 20)) body += "{},";
  body += "{}]}";
  for (auto _ : state) {
    auto read = mevaro::readCompletionBody(body);
    if (!read) state.SkipWithError("the body was refused");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(readBodyOfEmptyObjects)->Unit(benchmark::kMillisecond);

// The same body parsed into a full JSON tree, as the bridge once did: the yardstick.
void parseBodyAsTree(benchmark::State& state) {
  const std::string body = maximalBody("local");
  for (auto _ : state) {
    json parsed = json::parse(body, nullptr, false);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(parseBodyAsTree)->Unit(benchmark::kMillisecond);

// Everything the handler does for a maximal completion except running a tool.
void handleWithoutTool(benchmark::State& state) {
  const mevaro::BridgeRequestHandler handler(kToken, std::make_shared<Answering>(), nullptr);
  mevaro::BridgeHTTPRequest request;
  request.method = "POST";
  request.path = "/v1/chat/completions";
  request.headers.emplace("authorization", "Bearer " + kToken);
  request.body = maximalBody("local");
  for (auto _ : state) {
    state.PauseTiming();  // the server hands its request over; the copy is the bench's own
    mevaro::BridgeHTTPRequest handed = request;
    state.ResumeTiming();
    mevaro::BridgeHTTPResponse response = handler.handle(std::move(handed), {});
    if (response.status != 200) state.SkipWithError("the handler refused the request");
  }
}
BENCHMARK(handleWithoutTool)->Unit(benchmark::kMillisecond);

// Writing 16 MiB to a program that discards it, through the process runner.
void processInput(benchmark::State& state) {
  mevaro::AnalysisProcessRunner runner(1'100'000, std::chrono::seconds(2));
  mevaro::AnalysisCommand command;
  command.executableURL = "/bin/sh";
  command.arguments = {"-c", "cat >/dev/null"};
  command.standardInput = std::string(std::size_t{16} << 20, 'a');
  command.currentDirectoryURL = "/";
  for (auto _ : state) {
    auto result = runner.run(command, mevaro::AnalysisTool::localCommand, {});
    if (!result || result->exitCode != 0) state.SkipWithError("the program failed");
  }
}
BENCHMARK(processInput)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
