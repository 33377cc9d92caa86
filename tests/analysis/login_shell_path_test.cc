/*
 * Tests reading the PATH that a user's login shell builds. command makes an interactive login run
 * of the shell whose script prints PATH between a begin and an end marker, wrapped in setsid
 * --wait when that program exists; parse takes the absolute folders between the last pair of
 * markers. refresh runs the command through an AnalysisProcessRunner, stores the folders it parses
 * and returns whether the stored list changed; directories returns that list and reset empties it.
 * userShell answers the shell to read from. The read tests run real shells in a temporary home,
 * and reset runs before and after each one so stored folders do not pass between tests.
 */
#include "analysis/login_shell_path.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/executable_resolver.h"
#include "analysis/process_runner.h"
#include "analysis/running_analysis_processes.h"
#include "support/process_files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using Strings = std::vector<std::string>;

// The last begin marker before the end marker counts, so an rc file printing a begin marker itself
// does no harm. Empty, relative (".", "bin") and repeated entries are dropped; a trailing slash is
// kept. Output with no end marker gives nothing.
TEST(LoginShellSearchPathTest, ParseTakesThePathBetweenTheLastMarkers) {
  const struct {
    const char* name;
    const char* output;
    Strings directories;
  } cases[] = {
      {"plain", "_MEVARO_PATH_BEGIN_\n/a:/b\n_MEVARO_PATH_END_\n", {"/a", "/b"}},
      {"noise around it",
       "Welcome!\n/x:/y\n_MEVARO_PATH_BEGIN_\n/a:/b\n_MEVARO_PATH_END_\nlogout\n",
       {"/a", "/b"}},
      {"an rc that prints a marker",
       "_MEVARO_PATH_BEGIN_\n_MEVARO_PATH_BEGIN_\n/a\n_MEVARO_PATH_END_",
       {"/a"}},
      {"empty, relative and repeated entries",
       "_MEVARO_PATH_BEGIN_\n/a::.:bin:/a:/c/\n_MEVARO_PATH_END_",
       {"/a", "/c/"}},
      {"no end marker (the shell was ended)", "_MEVARO_PATH_BEGIN_\n/a\n", {}},
      {"no marker", "/a:/b\n", {}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoginShellSearchPath::parse(c.output), c.directories);
  }
}

TEST(LoginShellSearchPathTest, TheUsersShellIsShellElseThePasswordEntry) {
  ScopedEnv env;
  env.set("SHELL", "/bin/sh");
  EXPECT_EQ(LoginShellSearchPath::userShell(), fs::path("/bin/sh"));
  std::optional<fs::path> fromPasswd;
  // An empty, relative or missing SHELL is not used: any answer must be an executable file, and
  // the loop keeps it to compare with the answer when SHELL is unset.
  for (const char* value : {"", "sh", "/nonexistent/shell"}) {
    SCOPED_TRACE(value);
    env.set("SHELL", value);
    const auto shell = LoginShellSearchPath::userShell();
    if (shell) {
      EXPECT_TRUE(isExecutableFile(*shell));
    }
    fromPasswd = shell;
  }
  env.unset("SHELL");
  EXPECT_EQ(LoginShellSearchPath::userShell(), fromPasswd);
}

TEST(LoginShellSearchPathTest, TheCommandRunsAnInteractiveLoginShellInASessionOfItsOwn) {
  // The script is the last argument, so only the three flags before it are checked exactly; the
  // time limit passes through and standard input is empty.
  const AnalysisCommand bash = LoginShellSearchPath::command("/bin/bash", 3s);
  ASSERT_GE(bash.arguments.size(), 4u);
  const Strings tail(bash.arguments.end() - 4, bash.arguments.end());
  EXPECT_EQ(tail, (Strings{"-i", "-l", "-c", bash.arguments.back()}));
  EXPECT_EQ(bash.timeout, 3s);
  EXPECT_TRUE(bash.standardInput.view().empty());
  // With setsid the shell is its second argument and runs in a session of its own, and --wait
  // makes setsid last as long as the shell.
  if (isExecutableFile("/usr/bin/setsid")) {
    EXPECT_EQ(bash.executableURL, "/usr/bin/setsid");
    EXPECT_EQ(bash.arguments[0], "--wait");
    EXPECT_EQ(bash.arguments[1], "/bin/bash");
  }
  const AnalysisCommand tcsh = LoginShellSearchPath::command("/bin/tcsh");
  // tcsh is not given -l.
  EXPECT_EQ(std::find(tcsh.arguments.begin(), tcsh.arguments.end(), "-l"), tcsh.arguments.end());
}

// Real shells in a home of their own, run by the production runner with short limits.
class LoginShellReadTest : public ::testing::Test {
 protected:
  // Makes this process a child subreaper: descendants orphaned by a shell are reparented here
  // instead of to init, so the hang test can check them.
  static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  void SetUp() override {
    LoginShellSearchPath::reset();
    fs::create_directories(home());
    env_.set("HOME", home().string());
    // Points the start-up files of zsh, dash and bash at the temporary home, so only files this
    // fixture writes are read.
    env_.set("XDG_CONFIG_HOME", (home() / ".config").string());
    env_.unset("ZDOTDIR");
    env_.unset("ENV");
    env_.unset("BASH_ENV");
  }
  void TearDown() override { LoginShellSearchPath::reset(); }

  fs::path home() const { return dir_.path() / "home"; }
  void write(const fs::path& relative, const std::string& text) const {
    fs::create_directories((home() / relative).parent_path());
    std::ofstream(home() / relative) << text;
  }
  fs::path script(const std::string& name, const std::string& body) const {
    const fs::path path = dir_.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  bool refresh(const fs::path& shell, std::chrono::duration<double> limit = 5s) {
    return LoginShellSearchPath::refresh(runner_, shell, limit);
  }
  static bool contains(const std::string& directory) {
    const Strings kept = LoginShellSearchPath::directories();
    return std::find(kept.begin(), kept.end(), directory) != kept.end();
  }

  testing::TempDir dir_{"mevaro-shell-"};
  ScopedEnv env_;
  // A capture limit of 1,100,000 bytes and a 0.2 second grace between SIGTERM and the kill.
  AnalysisProcessRunner runner_{1'100'000, 0.2s};
};

// The expected folder comes from the shell's file name, e.g. "/usr/bin/zsh" gives
// "/opt/zsh-tools", and must come first. A missing shell is skipped rather than failed.
TEST_F(LoginShellReadTest, EachShellFamilyGivesThePathItsStartUpFilesMake) {
  const struct {
    const char* shell;
    const char* file;  // relative to the home
    const char* text;
  } shells[] = {
      {"/bin/bash", ".bash_profile", "PATH=/opt/bash-tools:$PATH\n"},
      {"/bin/dash", ".profile", "PATH=/opt/dash-tools:$PATH\n"},
      {"/usr/bin/zsh", ".zshrc", "path=(/opt/zsh-tools $path)\n"},
      {"/usr/bin/fish", ".config/fish/config.fish", "set -gx PATH /opt/fish-tools $PATH\n"},
  };
  for (const auto& c : shells) {
    SCOPED_TRACE(c.shell);
    if (!isExecutableFile(c.shell)) {
      std::cout << "[ SKIPPED  ] " << c.shell
                << " is not installed (scripts/setup.sh installs it)\n";
      continue;
    }
    write(c.file, c.text);
    const std::string expected = "/opt/" + fs::path(c.shell).filename().string() + "-tools";
    EXPECT_TRUE(refresh(c.shell));
    EXPECT_TRUE(contains(expected));
    EXPECT_EQ(LoginShellSearchPath::directories().front(), expected);
    EXPECT_FALSE(refresh(c.shell)) << "the same PATH again is no change";
  }
}

// The markers set the path apart from the lines around it; read meets the end of its empty input,
// and the failing command and the non-zero exit after the markers do not spoil the result.
TEST_F(LoginShellReadTest, NoisyFailingAndAskingStartUpFilesStillGiveThePath) {
  if (!isExecutableFile("/bin/bash")) GTEST_SKIP() << "needs bash";
  write(".bash_profile",
        "echo 'Welcome to your shell'\n"
        "echo \"$PATH\"\n"  // a PATH-like line before the markers
        "echo 'warning: no such file' >&2\n"
        "read -r answer\n"  // asks for input: reads the end of its input
        "false\n"           // a failing command
        "PATH=/opt/noisy:$PATH\n"
        "trap 'echo bye; exit 3' EXIT\n");  // prints after the markers, exits non-zero
  EXPECT_TRUE(refresh("/bin/bash"));
  EXPECT_EQ(LoginShellSearchPath::directories().front(), "/opt/noisy");
}

// Each failed read returns false and leaves the list from the earlier success in place.
TEST_F(LoginShellReadTest, AFailedReadKeepsWhatWasKnown) {
  if (!isExecutableFile("/bin/bash")) GTEST_SKIP() << "needs bash";
  write(".bash_profile", "PATH=/opt/first:$PATH\n");
  ASSERT_TRUE(refresh("/bin/bash"));

  write(".bash_profile", "exit 1\n");  // ends before the markers
  EXPECT_FALSE(refresh("/bin/bash"));
  // A script that prints no markers.
  EXPECT_FALSE(refresh(script("not-a-shell", "echo hello\n")));
  EXPECT_FALSE(refresh(dir_.path() / "missing-shell"));
  EXPECT_FALSE(LoginShellSearchPath::refresh(runner_, std::nullopt));
  EXPECT_TRUE(contains("/opt/first"));
}

// The 0.3 second limit must end the shell, and its child that ignores SIGTERM too, and leave no
// registered target. Since SetUp reset the list and no read succeeded, it stays empty.
TEST_F(LoginShellReadTest, AHangingShellIsEndedWithEverythingItStarted) {
  const fs::path pids = dir_.path() / "pids";
  // A start-up that never finishes, with a child of its own that ignores SIGTERM.
  const fs::path shell = script("hanging-shell",
                                "(trap '' TERM; exec sleep 30) &\n"
                                "echo $! > '" +
                                    pids.string() +
                                    ".child'\n"
                                    "echo $$ > '" +
                                    pids.string() +
                                    "'\n"
                                    "exec sleep 30\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(refresh(shell, 0.3s));
  // A loose bound that only a missed time limit breaks; the aims live in the benchmarks.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(RunningAnalysisProcesses::targets().empty());
  for (const fs::path& file : {pids, fs::path(pids.string() + ".child")}) {
    const pid_t pid = testing::recordedPid(file);
    // Both pid files must have been written, else the liveness check below proves nothing.
    ASSERT_GT(pid, 0) << file;
    // kill with signal 0 sends nothing; it only fails when no such process exists.
    EXPECT_NE(::kill(pid, 0), 0) << "process " << pid << " outlived the read";
  }
  EXPECT_TRUE(LoginShellSearchPath::directories().empty());
}

}  // namespace
}  // namespace mevaro
