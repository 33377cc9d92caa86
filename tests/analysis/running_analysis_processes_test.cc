/*
 * Tests RunningAnalysisProcesses::terminateAll against helper programs that AnalysisProcessRunner
 * starts on background threads. Each BackgroundRun starts the test child in one mode and waits for
 * the pid file the child writes. A test then checks the registered targets, times terminateAll,
 * and joins the run to read how its program ended. The cases cover four things: returning at once
 * when nothing runs, escalating to SIGKILL after the grace period, reaching a descendant that
 * called setsid, and returning early once every program has ended.
 */
#include "analysis/running_analysis_processes.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/process_runner.h"
#include "support/eventually.h"
#include "support/process_files.h"
#include "support/running_targets.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

namespace mevaro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Seconds elapsed as a fraction; for example, a 0.5 s grace period reads back as about 0.5.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

using testing::waitForTargets;

// Runs the helper in `mode` on a thread of its own until terminateAll ends it.
class BackgroundRun {
 public:
  BackgroundRun(const std::filesystem::path& directory, const std::string& name,
                const std::string& mode, const std::vector<std::string>& flags = {})
      : pidFile_(directory / name) {
    // The child's own arguments come first: the pid file, then the mode and "30". Later fields
    // give the working directory and the run's 20 s limit.
    AnalysisCommand command{testing::testChildPath(),
                            {"--pid-file", pidFile_.string(), mode, "30"},
                            "",
                            directory,
                            std::chrono::duration<double>(20.0),
                            {}};
    // Extra flags go after the mode, for example "holds-output" and "ignores-sigterm".
    command.arguments.insert(command.arguments.end(), flags.begin(), flags.end());
    // The command is captured by value, so the thread owns its own copy. thread_ is declared last,
    // so it is destroyed and joined first, while result_ and pidFile_ are still alive.
    thread_ = std::jthread([this, command](std::stop_token stop) {
      AnalysisProcessRunner runner(1'100'000, 2.0s);
      result_ = runner.run(command, AnalysisTool::codex, stop);
    });
  }
  // Blocks until the child has recorded its pid; the tests treat a value of 0 or less as "never
  // started".
  pid_t waitUntilStarted() const { return testing::waitForPidFile(pidFile_); }
  // The descendant records its pid in a sibling file whose name has ".descendant" appended.
  pid_t descendant() const { return testing::recordedPid(pidFile_.string() + ".descendant"); }
  // Joining first makes result_ final before it is read. A second call would join a thread that
  // can no longer be joined, which throws std::system_error.
  const std::optional<Result<AnalysisCommandResult, AnalysisFailure>>& finish() {
    thread_.join();
    return result_;
  }

 private:
  std::filesystem::path pidFile_;
  std::optional<Result<AnalysisCommandResult, AnalysisFailure>> result_;
  std::jthread thread_;
};

// With no targets registered, terminateAll must not sit out the 2 s grace period; it must return
// within 50 ms.
TEST(RunningAnalysisProcessesTest, ReturnsAtOnceWhenNothingRuns) {
  const Clock::time_point start = Clock::now();
  RunningAnalysisProcesses::terminateAll(2.0s);
  EXPECT_LT(secondsSince(start), 0.05);
}

TEST(RunningAnalysisProcessesTest, KillsWhatIgnoresSigtermOnceTheGracePeriodEnds) {
  testing::TempDir dir;
  BackgroundRun polite(dir.path(), "polite", "sleep");
  BackgroundRun stubborn(dir.path(), "stubborn", "ignore-sigterm");
  const pid_t politePid = polite.waitUntilStarted();
  const pid_t stubbornPid = stubborn.waitUntilStarted();
  ASSERT_GT(politePid, 0);
  ASSERT_GT(stubbornPid, 0);
  // Targets are the negated pids, which are process groups, in ascending order. For example, pids
  // 100 and 200 give {-200, -100}.
  EXPECT_EQ(waitForTargets(2), (std::vector<std::int32_t>{std::min(-politePid, -stubbornPid),
                                                          std::max(-politePid, -stubbornPid)}));

  const Clock::time_point start = Clock::now();
  // The stubborn program outlives SIGTERM, so the call lasts at least the 0.5 s grace period but
  // ends well before 1.5 s.
  RunningAnalysisProcesses::terminateAll(0.5s);
  const double elapsed = secondsSince(start);
  EXPECT_GE(elapsed, 0.5);
  EXPECT_LT(elapsed, 1.5);

  // terminateAll ends the programs, not the runs: each run answers how its program ended.
  const auto& politeResult = polite.finish();
  ASSERT_TRUE(politeResult.has_value() && *politeResult);
  // exitCode carries the number of the signal that ended the program.
  EXPECT_EQ((*politeResult)->exitCode, SIGTERM);
  const auto& stubbornResult = stubborn.finish();
  ASSERT_TRUE(stubbornResult.has_value() && *stubbornResult);
  EXPECT_EQ((*stubbornResult)->exitCode, SIGKILL);
  EXPECT_TRUE(RunningAnalysisProcesses::targets().empty());
}

TEST(RunningAnalysisProcessesTest, ReachesADescendantThatLeftTheProcessGroup) {
  testing::TempDir dir;
  BackgroundRun run(dir.path(), "escaping", "setsid-descendant",
                    {"holds-output", "ignores-sigterm"});
  const pid_t program = run.waitUntilStarted();
  ASSERT_GT(program, 0);
  const pid_t descendant = run.descendant();
  ASSERT_GT(descendant, 0);
  // Only the program's group is registered; the descendant has left it through setsid.
  ASSERT_EQ(waitForTargets(1).size(), 1u);
  // The program ends by itself right after writing its pid; only then is the run's hold
  // the descendant's alone.
  ASSERT_TRUE(testing::eventually([&] { return testing::hasEnded(program); }, 10s, 20ms));

  const Clock::time_point start = Clock::now();
  RunningAnalysisProcesses::terminateAll(0.5s);
  EXPECT_LT(secondsSince(start), 1.5);
  // The program had ended by itself; its run ends once the descendant's hold on the output
  // is gone, long before the run's 20 s limit.
  const auto& result = run.finish();
  EXPECT_LT(secondsSince(start), 3.0);
  ASSERT_TRUE(result.has_value() && *result);
  EXPECT_EQ((*result)->exitCode, 0);
  EXPECT_TRUE(testing::hasEnded(descendant));
}

TEST(RunningAnalysisProcessesTest, StopsWaitingOnceEveryProgramHasEnded) {
  testing::TempDir dir;
  BackgroundRun polite(dir.path(), "polite", "sleep");
  ASSERT_GT(polite.waitUntilStarted(), 0);
  ASSERT_EQ(waitForTargets(1).size(), 1u);
  const Clock::time_point start = Clock::now();
  // The grace period is 10 s, but the polite program ends on SIGTERM, so the call must return
  // within 2 s.
  RunningAnalysisProcesses::terminateAll(10.0s);
  EXPECT_LT(secondsSince(start), 2.0);
  const auto& result = polite.finish();
  ASSERT_TRUE(result.has_value() && *result);
  EXPECT_EQ((*result)->exitCode, SIGTERM);
}

}  // namespace
}  // namespace mevaro
