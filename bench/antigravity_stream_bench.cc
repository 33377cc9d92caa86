// Reading Antigravity's event stream at the size the process runner retains (4,000,000
// bytes): with the result event at the end, as the tool writes it, and without any result
// event, where every line must be decoded.
#include <benchmark/benchmark.h>

#include <string>

#include "analysis/antigravity_run.h"

namespace {

constexpr std::size_t kRetainedBytes = 4'000'000;

std::string progressEvents(std::size_t bytes) {
  const std::string line =
      R"({"event":"message","role":"assistant","text":")" + std::string(180, 'z') + "\"}\n";
  std::string stream;
  stream.reserve(bytes + line.size());
  while (stream.size() + line.size() <= bytes) stream += line;
  return stream;
}

void BM_Stream_ResultAtTheEnd(benchmark::State& state) {
  const std::string result =
      R"({"event":"result","result":{"status":"SUCCESS","structured_output":{"markdown":"# M"}}})"
      "\n";
  const std::string stream = progressEvents(kRetainedBytes - result.size()) + result;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mevaro::rememberedAntigravityResult(stream));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_Stream_ResultAtTheEnd)->Unit(benchmark::kMillisecond);

void BM_Stream_NoResult(benchmark::State& state) {
  const std::string stream = progressEvents(kRetainedBytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(mevaro::rememberedAntigravityResult(stream));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_Stream_NoResult)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
