// Cost of building one localized text: the shared defaults domain is read from disk for
// every text, then the catalog is consulted.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/localization.h"
#include "platform/user_defaults.h"

namespace {

void BM_LocalizedCzech(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "mevaro-l10n-bench";
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  (void)mevaro::UserDefaults::sharedGroup().set("mevaroInterfaceLanguage", "cs");
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        mevaro::localized("{1} failed with exit code {2}: {3}", {"Codex", "2", "x"}));
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LocalizedCzech);

void BM_TranslateOnly(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        mevaro::translate("{1} failed with exit code {2}: {3}", "cs", {"Codex", "2", "x"}));
  }
}
BENCHMARK(BM_TranslateOnly);

}  // namespace

BENCHMARK_MAIN();
