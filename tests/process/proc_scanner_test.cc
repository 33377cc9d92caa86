#include "process/proc_scanner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace mevaro::supervisor {
namespace {

namespace fs = std::filesystem;

// A tree laid out like /proc, with only the files a case needs.
class FixtureProc {
 public:
  void file(const std::string& relative, const std::string& text) {
    const fs::path path = dir_.path() / relative;
    fs::create_directories(path.parent_path());
    testing::writeFile(path, text, fs::perms::owner_read | fs::perms::owner_write);
  }
  void directory(const std::string& relative) { fs::create_directories(dir_.path() / relative); }
  ProcScanner scanner() const { return ProcScanner(root_.c_str()); }

 private:
  testing::TempDir dir_;
  std::string root_ = dir_.path().string();
};

std::vector<long> children(const ProcScanner& proc, long pid) {
  std::vector<long> found;
  auto add = [&](long child) { found.push_back(child); };
  proc.forEachChild(pid, add);
  std::sort(found.begin(), found.end());
  return found;
}

TEST(ProcScannerTest, ReadsTheParentAfterTheLastParenthesis) {
  static const struct {
    const char* name;
    const char* stat;  // null: no stat file, the process is gone
    long parent;
  } kCases[] = {
      {"plain", "7 (sh) S 3 7 7 0 -1\n", 3},
      {"name with spaces and parentheses", "7 (a) S 9 (b c)) R 3 7 7 0\n", 3},
      {"zombie", "7 (sh) Z 3 0 0 0\n", 3},
      {"gone before the open", nullptr, -1},
      {"gone between the open and the read", "", -1},
      {"cut after the state", "7 (sh) S", -1},
      {"cut in the name", "7 (sh", -1},
      {"parent that is no number", "7 (sh) S 3x 7\n", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FixtureProc proc;
    proc.directory("7");
    if (c.stat != nullptr) proc.file("7/stat", c.stat);
    EXPECT_EQ(proc.scanner().parentOf(7), c.parent);
  }
}

// Threads and processes end while the tree is walked: what is gone counts as empty, and the
// rest is still found.
TEST(ProcScannerTest, ListsTheChildrenOfEveryThreadSkippingWhatHasEnded) {
  FixtureProc proc;
  proc.file("10/task/10/children", "20 21 ");
  proc.file("10/task/11/children", "");
  proc.directory("10/task/12");  // ended between the listing of threads and its own
  proc.file("10/task/13/children", "22");
  proc.directory("10/task/not-a-thread");
  EXPECT_EQ(children(proc.scanner(), 10), (std::vector<long>{20, 21, 22}));
  EXPECT_EQ(children(proc.scanner(), 11), std::vector<long>{});  // no such process
}

// A list longer than one read, with numbers split across the reads.
TEST(ProcScannerTest, ReadsEveryNumberOfALongList) {
  FixtureProc proc;
  std::string text;
  std::vector<long> expected;
  for (long pid = 1000; text.size() < 5000; pid += 7) {
    text += std::to_string(pid) + " ";
    expected.push_back(pid);
  }
  text.pop_back();  // the last number ends the file
  proc.file("thread-self/children", text);
  std::vector<long> found;
  auto add = [&](long pid) { found.push_back(pid); };
  EXPECT_TRUE(proc.scanner().forEachNumberIn("thread-self/children", add));
  EXPECT_EQ(found, expected);
  EXPECT_FALSE(proc.scanner().forEachNumberIn("thread-self/missing", add));
}

TEST(ProcScannerTest, JoinsTheIgnoredAndCaughtSignalsOrAnswersAllOfThem) {
  static const struct {
    const char* name;
    const char* status;  // null: no status file
    unsigned long signals;
  } kCases[] = {
      {"both masks",
       "Name:\tx\nSigBlk:\tffff\nSigIgn:\t0000000000001000\nSigCgt:\t0000000000004002\n", 0x5002UL},
      {"no caught mask", "SigIgn:\t0000000000001000\n", ~0UL},
      {"no file", nullptr, ~0UL},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FixtureProc proc;
    proc.directory("thread-self");
    if (c.status != nullptr) proc.file("thread-self/status", c.status);
    EXPECT_EQ(proc.scanner().signalsNotAtDefault("thread-self/status"), c.signals);
  }
}

// The real /proc: the dispositions of the calling thread, as the supervisor reads its own.
TEST(ProcScannerTest, ReadsTheRealDispositions) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &previous), 0);
  const unsigned long signals = ProcScanner("/proc").signalsNotAtDefault("thread-self/status");
  ASSERT_EQ(::sigaction(SIGUSR2, &previous, nullptr), 0);
  EXPECT_NE(signals, ~0UL);
  EXPECT_NE(signals & (1UL << (SIGUSR2 - 1)), 0UL);
}

// The real /proc: a zombie whose name holds spaces and parentheses is still listed and still
// has its parent; once collected it is gone.
TEST(ProcScannerTest, FollowsAZombieInTheRealProc) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_NAME, "a) b (c) Z 1");
    ::_exit(0);
  }
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  const ProcScanner proc("/proc");
  EXPECT_EQ(proc.parentOf(child), ::getpid());
  const std::vector<long> listed = children(proc, ::getpid());
  EXPECT_NE(std::find(listed.begin(), listed.end(), child), listed.end());

  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(proc.parentOf(child), -1);
  const std::vector<long> after = children(proc, ::getpid());
  EXPECT_EQ(std::find(after.begin(), after.end(), child), after.end());
}

}  // namespace
}  // namespace mevaro::supervisor
