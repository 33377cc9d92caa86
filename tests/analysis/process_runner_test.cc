/*
 * Tests AnalysisProcessRunner, which runs an AnalysisCommand (program, arguments, standard input,
 * working directory, time limit, folders put ahead of PATH) and answers exit code and both
 * outputs, or an AnalysisFailure. Every program is the helper at testChildPath, whose first
 * argument picks a mode; with --pid-file it records its pid, which is also its process group id.
 * The runner is built from a capture limit in bytes and a grace period between SIGTERM and the
 * kill. While a run is live, RunningAnalysisProcesses::targets lists its group as a negative id.
 * Tests check that this list empties, that the program was reaped and that its group is gone,
 * while the suite is a child subreaper so orphaned descendants come to this process.
 */
#include "analysis/process_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/running_analysis_processes.h"
#include "process/run_supervisor.h"
#include "support/running_targets.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

namespace mevaro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TempDir;
using testing::testChildPath;
using testing::waitForPidFile;
using testing::waitForTargets;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The bytes the helper's flood modes write: byte i is i % 251.
std::string pattern(std::size_t offset, std::size_t length) {
  // The offset lets a case give the tail of a stream: pattern(250, 3) gives the bytes 250, 0, 1.
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((offset + i) % 251);
  return bytes;
}

const AnalysisError* analysisError(const Result<AnalysisCommandResult, AnalysisFailure>& result) {
  // nullptr on success and also when the failure is another alternative, such as a cancellation.
  return result ? nullptr : std::get_if<AnalysisError>(&result.error());
}

bool isCancellation(const Result<AnalysisCommandResult, AnalysisFailure>& result) {
  return !result && std::holds_alternative<CancellationError>(result.error());
}

void expectTimedOut(const Result<AnalysisCommandResult, AnalysisFailure>& result,
                    AnalysisTool tool) {
  const AnalysisError* error = analysisError(result);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, AnalysisError::Kind::processTimedOut);
  EXPECT_EQ(error->tool, tool);
}

// The runner must have collected its program: nothing is left to wait for.
void expectCollected(pid_t pid) {
  // Cleared so that the ECHILD check reads what this waitpid set.
  errno = 0;
  // -1 with ECHILD means the pid is no longer a child waiting to be collected.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "pid " << pid << " was not collected";
  EXPECT_EQ(errno, ECHILD);
}

// No member of the group survives. Descendants orphaned by the program are reparented to
// this test process (a child subreaper), so reaping them here lets the group vanish.
void expectGroupGone(pid_t group) {
  // Polls every 10 ms for up to 3 seconds, since members ended by a signal may take a moment to
  // go.
  const Clock::time_point deadline = Clock::now() + 3s;
  while (Clock::now() < deadline) {
    while (::waitpid(-1, nullptr, WNOHANG | __WALL) > 0) {
    }
    // kill on the negative group id with signal 0 probes every member; ESRCH means none is left.
    if (::kill(-group, 0) != 0 && errno == ESRCH) return;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "process group " << group << " still has members";
}

// Counts the entries of /proc/self/fd, skipping "." and "..".
int openDescriptorCount() {
  int count = 0;
  DIR* directory = ::opendir("/proc/self/fd");
  while (dirent* entry = ::readdir(directory)) count += entry->d_name[0] != '.';
  ::closedir(directory);
  return count - 1;  // the directory's own descriptor
}

class ProcessRunnerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

  // A 10 second limit, no input, the temporary folder as working directory and no folders ahead of
  // PATH, unless a test changes them.
  AnalysisCommand command(std::vector<std::string> arguments, double timeout = 10.0,
                          std::string input = "") const {
    return AnalysisCommand{testChildPath(),
                           std::move(arguments),
                           std::move(input),
                           dir_.path(),
                           std::chrono::duration<double>(timeout),
                           {}};
  }
  // Arguments that make the helper report its pid (the group id) in pidFile().
  std::vector<std::string> withPidFile(std::vector<std::string> arguments) const {
    // The flags go in front, so the mode is still read from the arguments that follow them.
    arguments.insert(arguments.begin(), {"--pid-file", pidFile().string()});
    return arguments;
  }
  std::filesystem::path pidFile() const { return dir_.path() / "pid"; }

  TempDir dir_;
  AnalysisProcessRunner runner_{1'100'000, 2.0s};
};

TEST_F(ProcessRunnerTest, AnswersExitCodeAndBothOutputs) {
  const auto result =
      runner_.run(command(withPidFile({"exit", "3", "ok", "warn"})), AnalysisTool::codex, {});
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (AnalysisCommandResult{3, "ok", "warn"}));
  const pid_t pid = waitForPidFile(pidFile());
  expectCollected(pid);
  expectGroupGone(pid);
  EXPECT_TRUE(RunningAnalysisProcesses::targets().empty());
}

TEST_F(ProcessRunnerTest, PassesArgumentsAsTheyAreInTheWorkingDirectoryWithTheEnvironment) {
  // Empty, spaced, quoted, "$HOME", "*" and non-ASCII arguments must arrive unchanged, so no shell
  // expands them.
  const std::vector<std::string> arguments = {"", "two words", "'quoted'", "$HOME", "*", "č"};
  std::vector<std::string> all = {"describe"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const auto result = runner_.run(command(all), AnalysisTool::claude, {});
  ASSERT_TRUE(result);
  // Compared with the canonical folder because the helper reports the real working directory.
  std::string expected = "cwd=" + std::filesystem::canonical(dir_.path()).string() + "\n" +
                         "home=" + std::getenv("HOME") + "\n";
  for (const std::string& argument : arguments) expected += "arg=" + argument + "\n";
  EXPECT_EQ(result->standardOutput, expected);
  EXPECT_EQ(result->exitCode, 0);
}

TEST_F(ProcessRunnerTest, TheSearchPathFrontPrecedesPathAndNothingElseChanges) {
  // Runs the environment mode with the given front and returns its lines sorted, so only the set
  // of variables is compared.
  auto environmentLines = [this](std::vector<std::filesystem::path> front) {
    AnalysisCommand run = command({"environment"});
    run.searchPathFront = std::move(front);
    const auto result = runner_.run(run, AnalysisTool::codex, {});
    EXPECT_TRUE(result);
    std::vector<std::string> lines;
    std::istringstream stream(result ? result->standardOutput : "");
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const std::vector<std::string> unchanged = environmentLines({});
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ASSERT_NE(std::find(unchanged.begin(), unchanged.end(), "PATH=" + path), unchanged.end());

  std::vector<std::string> expected = unchanged;
  // With the front {"/opt/tool/bin", "/a:b", "/opt/tool/real"}, only the PATH line changes, to
  // "PATH=/opt/tool/bin:/opt/tool/real:" followed by the old PATH.
  std::replace(expected.begin(), expected.end(), "PATH=" + path,
               "PATH=/opt/tool/bin:/opt/tool/real:" + path);
  std::sort(expected.begin(), expected.end());
  // A folder holding ':' cannot be a PATH entry and is left out.
  EXPECT_EQ(environmentLines({"/opt/tool/bin", "/a:b", "/opt/tool/real"}), expected);
}

TEST_F(ProcessRunnerTest, ExitCodeIsTheSignalNumberAfterADeathBySignal) {
  // The result is still a success; only the exit code tells of the signal, e.g. 9 for SIGKILL.
  for (int signalNumber : {SIGKILL, SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    const auto result =
        runner_.run(command({"die", std::to_string(signalNumber)}), AnalysisTool::codex, {});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, signalNumber);
  }
}

// Each launch failure is reported as processLaunchFailed with the system's message and a final
// period. A file without the execute bit and a folder both give "Permission denied."; a missing
// working directory fails the same way as a missing program.
TEST_F(ProcessRunnerTest, LaunchFailuresNameTheToolAndTheSystemsReason) {
  const std::filesystem::path plainFile = dir_.path() / "plain";
  std::ofstream(plainFile) << "not a program\n";
  const std::filesystem::path garbage = dir_.path() / "garbage";
  std::ofstream(garbage) << "\x01\x02\x03 not a program\n";
  ::chmod(garbage.c_str(), 0755);

  const struct {
    const char* name;
    std::filesystem::path executable;
    std::filesystem::path directory;
    const char* message;
  } kCases[] = {
      {"missing program", dir_.path() / "missing", dir_.path(), "No such file or directory."},
      {"not executable", plainFile, dir_.path(), "Permission denied."},
      {"a directory", dir_.path(), dir_.path(), "Permission denied."},
      {"not a program format", garbage, dir_.path(), "Exec format error."},
      {"missing working directory", testChildPath(), dir_.path() / "gone",
       "No such file or directory."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AnalysisCommand failing = command({"exit", "0"}, 10.0, "input");
    failing.executableURL = c.executable;
    failing.currentDirectoryURL = c.directory;
    const auto result = runner_.run(failing, AnalysisTool::antigravity, {});
    const AnalysisError* error = analysisError(result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, AnalysisError::Kind::processLaunchFailed);
    EXPECT_EQ(error->tool, AnalysisTool::antigravity);
    EXPECT_EQ(error->message, c.message);
  }
  // After failed launches no target stays registered and no child is left to reap.
  EXPECT_TRUE(RunningAnalysisProcesses::targets().empty());
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG | __WALL), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessRunnerTest, RunsLeaveTheDescriptorCountUnchanged) {
  const std::filesystem::path plainFile = dir_.path() / "plain";
  std::ofstream(plainFile) << "not a program\n";
  // Warm up whatever the library opens once (locale data and the like).
  (void)runner_.run(command({"exit", "0"}), AnalysisTool::codex, {});
  const int before = openDescriptorCount();
  // 1024 failed launches alternating between a missing file and a plain file, then 16 runs that
  // succeed; any descriptor kept by a run would raise the count.
  for (int i = 0; i < 1024; ++i) {
    AnalysisCommand failing = command({}, 10.0, "input");
    failing.executableURL = i % 2 == 0 ? dir_.path() / "missing" : plainFile;
    ASSERT_FALSE(runner_.run(failing, AnalysisTool::codex, {}));
  }
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(runner_.run(command({"cat"}, 10.0, "x"), AnalysisTool::codex, {}));
  }
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST_F(ProcessRunnerTest, ProgramInheritsOnlyItsThreePipes) {
  // A descriptor opened without close-on-exec elsewhere in the process, and the pipes of
  // another run in flight, must not reach the program.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  // A second run held open with its pipes; request_stop below ends it and the jthread joins when
  // it leaves scope.
  std::jthread inFlight([&](std::stop_token stop) {
    (void)runner_.run(command({"sleep", "10"}), AnalysisTool::codex, stop);
  });
  // Waits until that run is registered, so its pipes exist while list-fds runs.
  ASSERT_EQ(waitForTargets().size(), 1u);
  const auto result = runner_.run(command({"list-fds"}), AnalysisTool::codex, {});
  inFlight.request_stop();
  ::close(stray);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->standardOutput, "0\n1\n2\n");
}

TEST_F(ProcessRunnerTest, ProgramStartsWithDefaultSignalState) {
  // The bridge ignores SIGPIPE process-wide; its programs must not inherit that, nor any
  // other signal ignored here, a real-time one (above the first 32) included.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // SIGRTMIN + 3 and SIGRTMAX are real-time signals.
  const int ignored[] = {SIGPIPE, SIGUSR2, SIGRTMIN + 3, SIGRTMAX};
  std::vector<struct sigaction> previous(std::size(ignored));
  for (std::size_t i = 0; i < std::size(ignored); ++i) {
    ::sigaction(ignored[i], &ignore, &previous[i]);
  }
  const auto result = runner_.run(command({"signal-state"}), AnalysisTool::codex, {});
  // Restored before any assertion, so a failure cannot leave the signals ignored in this process.
  for (std::size_t i = 0; i < std::size(ignored); ++i) {
    ::sigaction(ignored[i], &previous[i], nullptr);
  }
  ASSERT_TRUE(result);
  EXPECT_EQ(result->standardOutput, "SIGPIPE default, unblocked\n");
}

TEST_F(ProcessRunnerTest, DeliversInputWholeWhileReadingOutput) {
  // Far more than a pipe holds in both directions: a runner that wrote all input before
  // reading would stall.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    // An 8 MiB capture limit, so the 3 MiB echoed back is kept whole.
    AnalysisProcessRunner roomy(8 << 20, 2.0s);
    const std::string input = pattern(7, size);
    const auto result = roomy.run(command({"cat"}, 10.0, input), AnalysisTool::codex, {});
    ASSERT_TRUE(result);
    // Compared with == inside EXPECT_TRUE, so a failure does not print megabytes of bytes.
    EXPECT_TRUE(result->standardOutput == input);
  }
}

TEST_F(ProcessRunnerTest, ProgramThatStopsReadingStillYieldsItsResult) {
  // The test binary does not ignore SIGPIPE: a write raising it would end this process.
  const std::string input(8 << 20, 'p');
  const auto result =
      runner_.run(command({"close-stdin", "4"}, 10.0, input), AnalysisTool::codex, {});
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (AnalysisCommandResult{4, "closed", ""}));
  // The run must raise no SIGPIPE here, pending or blocked.
  sigset_t pending;
  ::sigpending(&pending);
  EXPECT_FALSE(::sigismember(&pending, SIGPIPE));
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(::sigismember(&mask, SIGPIPE));
}

// Standard output is cut to the head of the capture limit, except for antigravity, which keeps the
// tail: the larger of 4,000,000 and the limit. Writing 5,000,001 bytes under a 1,100,000 limit
// keeps 4,000,000 from offset 1,000,001; under 4,500,000 it keeps 4,500,000 from offset 500,001.
// Standard error always keeps the head.
TEST_F(ProcessRunnerTest, CapturesOnlyTheRetainedPartOfEachStream) {
  static const struct {
    const char* name;
    AnalysisTool tool;
    std::int64_t limit;
    const char* mode;
    std::size_t written;
    std::size_t keptFrom;
    std::size_t kept;
  } kCases[] = {
      {"head of stdout", AnalysisTool::codex, 1000, "flood-stdout", 5000, 0, 1000},
      {"everything below the limit", AnalysisTool::antigravity, 1'100'000, "flood-stdout", 3000, 0,
       3000},
      {"antigravity keeps the last 4,000,000", AnalysisTool::antigravity, 1'100'000, "flood-stdout",
       5'000'001, 1'000'001, 4'000'000},
      {"antigravity above 4,000,000 keeps the limit", AnalysisTool::antigravity, 4'500'000,
       "flood-stdout", 5'000'001, 500'001, 4'500'000},
      {"head of stderr even for antigravity", AnalysisTool::antigravity, 1000, "flood-stderr", 5000,
       0, 1000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AnalysisProcessRunner runner(c.limit, 2.0s);
    const auto result = runner.run(command({c.mode, std::to_string(c.written)}), c.tool, {});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitCode, 0);
    const bool toStdout = std::string(c.mode) == "flood-stdout";
    const std::string& kept = toStdout ? result->standardOutput : result->standardError;
    EXPECT_EQ(kept.size(), c.kept);
    EXPECT_TRUE(kept == pattern(c.keptFrom, c.kept));
    EXPECT_TRUE((toStdout ? result->standardError : result->standardOutput).empty());
  }
}

// earliest is the limit, plus the grace when something ignores SIGTERM: 0.2 + 0.5 = 0.7 and 0.3 +
// 0.4 = 0.7. latest allows about a second more.
TEST_F(ProcessRunnerTest, TimeOutEndsTheWholeGroup) {
  static const struct {
    const char* name;
    std::vector<std::string> arguments;
    double timeout;
    double grace;
    double earliest;  // seconds after the start
    double latest;
  } kCases[] = {
      {"sleeps past the limit", {"sleep", "30"}, 0.3, 0.3, 0.3, 1.3},
      {"ignores SIGTERM: killed after the grace period",
       {"ignore-sigterm", "30"},
       0.2,
       0.5,
       0.7,
       1.7},
      // The program itself ends at once, but a descendant holds its output open: the run
      // waits for the limit and the descendant is ended through the group.
      {"descendant holds the output", {"grandchild", "30"}, 0.4, 0.3, 0.4, 1.4},
      {"descendant ignores SIGTERM", {"grandchild", "30", "ignore-sigterm"}, 0.3, 0.4, 0.7, 1.9},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pidFile());
    // A runner per case, because the grace is a constructor argument.
    AnalysisProcessRunner runner(1'100'000, std::chrono::duration<double>(c.grace));
    const Clock::time_point start = Clock::now();
    const auto result =
        runner.run(command(withPidFile(c.arguments), c.timeout), AnalysisTool::claude, {});
    const double elapsed = secondsSince(start);
    expectTimedOut(result, AnalysisTool::claude);
    // The limit counts from the start, so on a loaded machine it may come before the helper
    // has done its set-up and written its pid (written before it exits, so read at once): then
    // SIGTERM ends it as it would any program, at the limit.
    const pid_t pid = testing::recordedPid(pidFile());
    // Without a recorded pid, only the limit itself bounds the time from below.
    EXPECT_GE(elapsed, pid > 0 ? c.earliest : c.timeout);
    EXPECT_LE(elapsed, c.latest);
    if (pid > 0) {
      expectCollected(pid);
      expectGroupGone(pid);
    }
  }
  EXPECT_TRUE(RunningAnalysisProcesses::targets().empty());
}

TEST_F(ProcessRunnerTest, LimitOfNoTimeTimesOutEvenAProgramThatEndsAtOnce) {
  // A limit of zero or below gives a time-out for a program that exits at once, within a second,
  // leaving no child to reap.
  for (double timeout : {0.0, -1.0}) {
    SCOPED_TRACE(timeout);
    const Clock::time_point start = Clock::now();
    const auto result = runner_.run(command({"exit", "0"}, timeout), AnalysisTool::codex, {});
    expectTimedOut(result, AnalysisTool::codex);
    EXPECT_LT(secondsSince(start), 1.0);
  }
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG | __WALL), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessRunnerTest, CancellationEndsTheRunPromptly) {
  static const struct {
    const char* name;
    std::vector<std::string> arguments;
    // The ignore-sigterm case cannot end before the runner's 0.4 second grace has passed.
    double earliest;  // seconds after the stop request
    double latest;
  } kCases[] = {
      {"running program", {"sleep", "30"}, 0.0, 0.5},
      {"descendant holds the output after the program ended", {"grandchild", "30"}, 0.0, 0.6},
      {"program ignores SIGTERM", {"ignore-sigterm", "30"}, 0.4, 1.4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pidFile());
    AnalysisProcessRunner runner(1'100'000, 0.4s);
    std::optional<Result<AnalysisCommandResult, AnalysisFailure>> result;
    std::jthread caller([&](std::stop_token stop) {
      result = runner.run(command(withPidFile(c.arguments), 20.0), AnalysisTool::codex, stop);
    });
    const pid_t pid = waitForPidFile(pidFile());
    ASSERT_GT(pid, 0);
    // The one target is the helper's group, as a negative id.
    EXPECT_EQ(waitForTargets(), std::vector<std::int32_t>{-pid});
    // A short pause so the stop request comes while the run is waiting on the program.
    std::this_thread::sleep_for(50ms);
    const Clock::time_point stopped = Clock::now();
    caller.request_stop();
    caller.join();
    const double elapsed = secondsSince(stopped);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(isCancellation(*result));
    EXPECT_GE(elapsed, c.earliest);
    EXPECT_LE(elapsed, c.latest);
    expectCollected(pid);
    expectGroupGone(pid);
  }
  EXPECT_TRUE(RunningAnalysisProcesses::targets().empty());
}

// A descendant that leaves the program's process group and session is still ended with the
// run, whichever way the run ends; and an answer or a time-out is not delayed by it.
TEST_F(ProcessRunnerTest, NoDescendantOutlivesItsRun) {
  // The form each case's result must take.
  enum class Outcome { result, timedOut, cancelled };
  static const struct {
    const char* name;
    std::vector<std::string> flags;  // of the setsid-descendant mode
    double timeout;
    double grace;
    bool cancel;  // once the descendant runs
    Outcome outcome;
    double latest;  // seconds after the start, or after the stop request
  } kCases[] = {
      {"answer while a detached descendant lives on", {}, 10.0, 2.0, false, Outcome::result, 1.0},
      {"time limit while the descendant holds the output",
       {"holds-output"},
       0.5,
       2.0,
       false,
       Outcome::timedOut,
       1.2},
      {"time limit, the descendant ignores SIGTERM",
       {"holds-output", "ignores-sigterm"},
       0.5,
       0.5,
       false,
       Outcome::timedOut,
       1.7},
      {"time limit while the program still runs beside its descendant",
       {"holds-output", "parent-waits"},
       0.5,
       2.0,
       false,
       Outcome::timedOut,
       1.2},
      {"cancellation while the descendant holds the output",
       {"holds-output"},
       20.0,
       2.0,
       true,
       Outcome::cancelled,
       0.7},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pidFile());
    std::vector<std::string> arguments = {"setsid-descendant", "30"};
    arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
    AnalysisProcessRunner runner(1'100'000, std::chrono::duration<double>(c.grace));
    std::optional<Result<AnalysisCommandResult, AnalysisFailure>> result;
    // Counts from the start of the run, or from the stop request when the case cancels.
    Clock::time_point from = Clock::now();
    std::stop_source stop;
    // A plain thread with its own stop_source, so the stop is requested only in the case that
    // cancels.
    std::thread caller([&] {
      result = runner.run(command(withPidFile(arguments), c.timeout), AnalysisTool::codex,
                          stop.get_token());
    });
    if (c.cancel) {
      EXPECT_GT(waitForPidFile(pidFile()), 0);
      from = Clock::now();
      stop.request_stop();
    }
    caller.join();
    const double elapsed = secondsSince(from);
    EXPECT_LE(elapsed, c.latest);
    ASSERT_TRUE(result.has_value());
    switch (c.outcome) {
      case Outcome::result:
        ASSERT_TRUE(*result);
        EXPECT_EQ((*result)->exitCode, 0);
        break;
      case Outcome::timedOut:
        expectTimedOut(*result, AnalysisTool::codex);
        // A time-out cannot come before the limit.
        EXPECT_GE(elapsed, c.timeout);
        break;
      case Outcome::cancelled:
        EXPECT_TRUE(isCancellation(*result));
        break;
    }
    // Gone when the run returns, not some time later.
    const pid_t descendant = testing::recordedPid(pidFile().string() + ".descendant");
    ASSERT_GT(descendant, 0);
    // Checked straight after the run returns.
    EXPECT_TRUE(testing::hasEnded(descendant));
    expectGroupGone(waitForPidFile(pidFile()));
  }
  EXPECT_TRUE(RunningAnalysisProcesses::targets().empty());
}

// The oom-score mode prints the program's OOM score adjustment, which must equal
// runOomScoreAdjust(), at least 500; the own-group mode prints "own group".
TEST_F(ProcessRunnerTest, ProgramRunsWithARaisedOomScoreInItsOwnGroup) {
  const auto score = runner_.run(command({"oom-score"}), AnalysisTool::codex, {});
  ASSERT_TRUE(score);
  EXPECT_EQ(score->standardOutput, runOomScoreAdjust() + "\n");
  EXPECT_GE(std::stoi(runOomScoreAdjust()), 500);
  const auto group = runner_.run(command({"own-group"}), AnalysisTool::codex, {});
  ASSERT_TRUE(group);
  EXPECT_EQ(group->standardOutput, "own group\n");
}

TEST_F(ProcessRunnerTest, CancelledCallerStartsNothing) {
  std::stop_source source;
  // Stopped before the call, so run must answer a cancellation without starting the program.
  source.request_stop();
  const auto result =
      runner_.run(command(withPidFile({"exit", "0"})), AnalysisTool::codex, source.get_token());
  EXPECT_TRUE(isCancellation(result));
  // Gives a helper started by mistake time to write its pid file.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(std::filesystem::exists(pidFile()));
}

TEST_F(ProcessRunnerTest, ConcurrentRunsKeepTheirOwnData) {
  constexpr int kRuns = 8;
  std::vector<std::string> inputs;
  // Each input has its own length, 300,000 + i, and offset 13 * i, so outputs swapped between runs
  // would not match.
  for (int i = 0; i < kRuns; ++i)
    inputs.push_back(
        pattern(static_cast<std::size_t>(i) * 13, 300'000 + static_cast<std::size_t>(i)));
  std::vector<std::optional<Result<AnalysisCommandResult, AnalysisFailure>>> results(kRuns);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kRuns; ++i) {
      threads.emplace_back([&, i] {
        results[static_cast<std::size_t>(i)] = runner_.run(
            command({"cat"}, 10.0, inputs[static_cast<std::size_t>(i)]), AnalysisTool::codex, {});
      });
    }
  }
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE(i);
    const auto& result = results[static_cast<std::size_t>(i)];
    ASSERT_TRUE(result.has_value() && *result);
    EXPECT_TRUE((*result)->standardOutput == inputs[static_cast<std::size_t>(i)]);
  }
  EXPECT_TRUE(RunningAnalysisProcesses::targets().empty());
  errno = 0;
  // No child of any run is left to reap.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG | __WALL), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace mevaro
