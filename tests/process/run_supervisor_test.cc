/*
 * Runs a test helper program under RunSupervisor::start on three pipes. The checks cover the errno
 * returned for each failing step of a start, EMFILE when the descriptor table is full, whether a
 * descendant in its own session outlives finish() depending on leaveDescendants, and that a signal
 * sent with signalAll appears as the reported status. Status is collected by polling eventFd() and
 * calling takeExit until it holds a value; finish() is called after the status has been seen.
 */
#include "process/run_supervisor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/process_files.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

namespace mevaro {
namespace {

using namespace std::chrono_literals;

// The program's three pipes, all above descriptor 2 as the supervisor expects.
struct Pipes {
  // Each pair is made with O_CLOEXEC; if pipe2 fails, that pair stays empty.
  Pipes() {
    for (auto* pair : {&input, &output, &error}) {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) == 0) {
        (*pair)[0].reset(ends[0]);
        (*pair)[1].reset(ends[1]);
      }
    }
  }
  // Index 0 is the read end and 1 the write end; the program gets input[0], output[1] and
  // error[1], and the test keeps the other ends.
  UniqueFd input[2];
  UniqueFd output[2];
  UniqueFd error[2];
};

// Starts the test helper with `arguments` under a supervisor.
Result<std::unique_ptr<RunSupervisor>, int> startHelper(
    Pipes& pipes, std::vector<std::string> arguments,
    const std::filesystem::path& executable = testing::testChildPath(),
    const std::filesystem::path& directory = {}, bool leaveDescendants = false) {
  // `path` and `arguments` must outlive the call, because argv and the options point into their
  // storage; argv[0] is the executable and the list ends with a null pointer.
  const std::string path = executable.string();
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // A default path becomes an empty string; only the working-directory failure cases pass a real
  // one.
  const std::string where = directory.string();
  return RunSupervisor::start({path.c_str(), argv.data(), where.c_str(), pipes.input[0].get(),
                               pipes.output[1].get(), pipes.error[1].get(), nullptr,
                               leaveDescendants});
}

// Waits for the program's status, at most 10 s.
std::optional<std::int32_t> waitForExit(RunSupervisor& supervisor) {
  // 1000 rounds with a 10 ms poll timeout bound the wait at about 10 s; an early return from poll
  // only means an earlier check.
  for (int round = 0; round < 1000; ++round) {
    pollfd readable{supervisor.eventFd(), POLLIN, 0};
    ::poll(&readable, 1, 10);
    // The outer result must always be present; its inner optional stays empty until the program's
    // status is known, so the loop keeps going until then.
    auto status = supervisor.takeExit();
    EXPECT_TRUE(status.has_value());
    if (status && *status) return **status;
  }
  return std::nullopt;
}

TEST(RunSupervisorTest, AFailedStartAnswersTheCauseOfItsStep) {
  testing::TempDir dir;
  const auto plain = dir.path() / "plain";
  std::ofstream(plain) << "not a program\n";
  static const struct {
    const char* name;
    std::filesystem::path executable;
    std::filesystem::path directory;
    int error;
  } kCases[] = {
      {"missing program", "/nonexistent/program", {}, ENOENT},
      {"not executable", plain, {}, EACCES},
      {"missing working directory", testing::testChildPath(), "/nonexistent/dir", ENOENT},
      {"working directory is a file", testing::testChildPath(), plain, ENOTDIR},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Pipes pipes;
    const auto started = startHelper(pipes, {"exit", "0"}, c.executable, c.directory);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), c.error);
  }
}

TEST(RunSupervisorTest, RunningOutOfDescriptorsIsReportedAsSuch) {
  Pipes pipes;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Fill the table up to a low limit, so the supervisor's own socket pair cannot be made.
  std::vector<UniqueFd> filler;
  // Only the soft limit drops to 64, leaving the hard limit so the saved soft limit can be
  // restored afterwards.
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Opens /dev/null until open fails, leaving no free slot for the supervisor's own descriptors.
  while (true) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    filler.emplace_back(fd);
  }
  const auto started = startHelper(pipes, {"exit", "0"});
  // The filler is closed and the limit restored before the assertions, so a failed assertion does
  // not leave the process with a full table.
  filler.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), EMFILE);
}

TEST(RunSupervisorTest, TheRunsReachDecidesWhatOutlivesIt) {
  static const struct {
    const char* name;
    bool leaveDescendants;
    bool descendantEnds;
  } kCases[] = {
      {"the whole tree ends with the run", false, true},
      {"a daemon of a tool whose descendants are left alone lives on", true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto pidFile = dir.path() / "pid";
    Pipes pipes;
    auto started = startHelper(
        pipes, {"--pid-file", pidFile.string(), "setsid-descendant", "30", "ignores-sigterm"},
        testing::testChildPath(), {}, c.leaveDescendants);
    ASSERT_TRUE(started.has_value()) << started.error();
    RunSupervisor& supervisor = **started;
    EXPECT_EQ(waitForExit(supervisor), 0);
    const pid_t descendant = testing::recordedPid(pidFile.string() + ".descendant");
    ASSERT_GT(descendant, 0);
    EXPECT_TRUE(supervisor.finish().has_value());
    // A descendant expected to end gets up to 2000 ms; one that must live on is judged by still
    // running after 300 ms. The kill below cleans up in both cases.
    EXPECT_EQ(testing::eventually([&] { return testing::hasEnded(descendant); },
                                  c.descendantEnds ? 2000ms : 300ms),
              c.descendantEnds);
    ::kill(descendant, SIGKILL);
  }
}

TEST(RunSupervisorTest, SignalsReachTheProgramAndItsStatusTellsTheSignal) {
  // Both settings of leaveDescendants must deliver the signal to the program.
  for (const bool leaveDescendants : {false, true}) {
    SCOPED_TRACE(leaveDescendants);
    Pipes pipes;
    auto started =
        startHelper(pipes, {"sleep", "30"}, testing::testChildPath(), {}, leaveDescendants);
    ASSERT_TRUE(started.has_value()) << started.error();
    (*started)->signalAll(SIGTERM);
    // The status compared is SIGTERM itself, the value expected for a program ended by a signal.
    EXPECT_EQ(waitForExit(**started), SIGTERM);
    EXPECT_TRUE((*started)->finish().has_value());
  }
}

}  // namespace
}  // namespace mevaro
