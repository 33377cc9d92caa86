// The cost of the process runner against the bare system calls it wraps:
//  - starting and collecting a trivial program (/bin/true), runner vs posix_spawn + waitpid;
//  - 16 MiB through a program that copies its input to its output (/bin/cat), runner with
//    the production capture limit vs the same program fed and drained through plain pipes.
// After the table the ratios are printed, and the runner's own cost per run: its time over a
// bare start and collection of the same program. That cost includes the run's supervisor (a
// process that keeps every descendant of the program in its tree and ends them with the run),
// which is aimed at adding at most 300 us per run; on a machine busy with other work the
// figures are steadier under a real-time policy (chrt -f 10).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis_tool.h"
#include "analysis/process_runner.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kPromptBytes = 16 << 20;

mevaro::AnalysisCommand commandFor(const char* program, std::string input = "") {
  return mevaro::AnalysisCommand{program,
                                 {},
                                 std::move(input),
                                 std::filesystem::temp_directory_path(),
                                 std::chrono::duration<double>(60.0),
                                 {}};
}

void BM_Runner_TrivialProgram(benchmark::State& state) {
  mevaro::AnalysisProcessRunner runner(mevaro::maximumStructuredOutputBytes, 2.0s);
  const mevaro::AnalysisCommand command = commandFor("/bin/true");
  for (auto _ : state) {
    auto result = runner.run(command, mevaro::AnalysisTool::codex, {});
    if (!result || result->exitCode != 0) state.SkipWithError("run failed");
  }
}
BENCHMARK(BM_Runner_TrivialProgram)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Bare_TrivialProgram(benchmark::State& state) {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("spawn failed");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_Bare_TrivialProgram)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Runner_CopyPrompt(benchmark::State& state) {
  mevaro::AnalysisProcessRunner runner(mevaro::maximumStructuredOutputBytes, 2.0s);
  const mevaro::AnalysisCommand command = commandFor("/bin/cat", std::string(kPromptBytes, 'p'));
  for (auto _ : state) {
    auto result = runner.run(command, mevaro::AnalysisTool::codex, {});
    if (!result || result->standardOutput.size() != mevaro::maximumStructuredOutputBytes) {
      state.SkipWithError("run failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPromptBytes));
}
BENCHMARK(BM_Runner_CopyPrompt)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same program with plain blocking pipes: a thread writes, this thread reads and drops.
void BM_PlainPipe_CopyPrompt(benchmark::State& state) {
  const std::string prompt(kPromptBytes, 'p');
  std::vector<char> chunk(64 * 1024);
  char program[] = "/bin/cat";
  char* argv[] = {program, nullptr};
  for (auto _ : state) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe failed");
      break;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (error != 0) {
      state.SkipWithError("spawn failed");
      break;
    }
    std::thread writer([&] {
      std::size_t written = 0;
      while (written < prompt.size()) {
        const ssize_t count = write(in[1], prompt.data() + written, prompt.size() - written);
        if (count <= 0) break;
        written += static_cast<std::size_t>(count);
      }
      close(in[1]);
    });
    while (read(out[0], chunk.data(), chunk.size()) > 0) {
    }
    writer.join();
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPromptBytes));
}
BENCHMARK(BM_PlainPipe_CopyPrompt)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints the table as usual and remembers each benchmark's real time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions the median stands for the benchmark; otherwise its one run.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && run.run_type != Run::RT_Iteration) continue;
      if (!median && medians_.count(run.run_name.str()) != 0) continue;
      if (median) medians_.insert(run.run_name.str());
      seconds_[run.run_name.str()] =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatio(const char* label, const char* numerator, const char* denominator) const {
    const auto n = seconds_.find(numerator);
    const auto d = seconds_.find(denominator);
    if (n == seconds_.end() || d == seconds_.end() || d->second <= 0) return;
    std::printf("%s: %.2fx\n", label, n->second / d->second);
  }
  void printDifference(const char* label, const char* minuend, const char* subtrahend) const {
    const auto m = seconds_.find(minuend);
    const auto s = seconds_.find(subtrahend);
    if (m == seconds_.end() || s == seconds_.end()) return;
    std::printf("%s: %.0f us\n", label, (m->second - s->second) * 1e6);
  }

 private:
  std::map<std::string, double> seconds_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("trivial program, runner / bare spawn+wait",
                      "BM_Runner_TrivialProgram/real_time", "BM_Bare_TrivialProgram/real_time");
  reporter.printDifference("runner's own cost per run (trivial program, runner - bare)",
                           "BM_Runner_TrivialProgram/real_time",
                           "BM_Bare_TrivialProgram/real_time");
  reporter.printRatio("16 MiB copy, runner time / plain pipe time",
                      "BM_Runner_CopyPrompt/real_time", "BM_PlainPipe_CopyPrompt/real_time");
  benchmark::Shutdown();
  return 0;
}
