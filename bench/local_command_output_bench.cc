// Cost of reading a local command's output at the capture limit: Markdown without escapes
// (the common case, no regular expression runs), Markdown coloured on every line, and the
// failure message of a large standard error whose last line is checked against a large
// prompt without matching it (the slowest echo test: every window is searched for).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "analysis/analysis_tool.h"
#include "localcommand/local_command_runner.h"

namespace {

using mevaro::BridgeLocalCommandRunner;

std::string filled(std::string_view line, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + line.size());
  while (out.size() + line.size() <= bytes) out += line;
  return out;
}

void plainMarkdown(benchmark::State& state) {
  const std::string output = filled("## Decisions\r\n- ship on Friday, with notes\r\n",
                                    mevaro::maximumStructuredOutputBytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(BridgeLocalCommandRunner::markdownFromStandardOutput(output));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(output.size()));
}
BENCHMARK(plainMarkdown)->Unit(benchmark::kMillisecond);

void colouredMarkdown(benchmark::State& state) {
  const std::string output = filled("\x1B[1;32m## Decisions\x1B[0m\n- ship \x1B]0;t\x07on Friday\n",
                                    mevaro::maximumStructuredOutputBytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(BridgeLocalCommandRunner::markdownFromStandardOutput(output));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(output.size()));
}
BENCHMARK(colouredMarkdown)->Unit(benchmark::kMillisecond);

void diagnosticAgainstALargePrompt(benchmark::State& state) {
  const std::string prompt =
      filled("Anna: the forecast looks weak, we should revisit the plan. ", 1'000'000);
  std::string standardError = filled("loading weights ...\n", 1'000'000);
  for (int i = 0; i < 30; ++i) standardError += "0123456789";
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        BridgeLocalCommandRunner::diagnosticFromStandardError(standardError, prompt));
  }
}
BENCHMARK(diagnosticAgainstALargePrompt)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
