// The real executable when its display is not there: named but absent at start, and gone
// while it runs. Never an abort; either way no bridge.json is left by a process that is gone.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/bridge_environment.h"
#include "app/desktop_session.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

class DisplayComesAndGoesTest : public ::testing::Test {
 protected:
  // Starts the bridge with its own HOME and XDG directories, no session bus, `display` as
  // DISPLAY (none when empty), `more` in its environment, and its standard error in a file.
  void startBridge(const std::string& display, const std::vector<std::string>& more = {}) {
    std::vector<std::string> environment = isolatedBridgeEnvironment(
        root_.path(), "/nonexistent", display, "unix:path=" + (root_.path() / "no-bus").string());
    environment.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    environment.insert(environment.end(), more.begin(), more.end());
    std::vector<char*> envp = nullTerminated(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile().c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {const_cast<char*>(MEVARO_BRIDGE_EXECUTABLE), nullptr};
    const int spawned =
        posix_spawn(&bridge_, MEVARO_BRIDGE_EXECUTABLE, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
  }

  void TearDown() override {
    if (bridge_ > 0) {
      ::kill(bridge_, SIGKILL);
      ::waitpid(bridge_, nullptr, 0);
    }
  }

  std::filesystem::path descriptor() const {
    return root_.path() / "data" / "Q4ZT7RW2NX.net.lumquist.mevaro" / "bridge.json";
  }
  std::filesystem::path stderrFile() const { return root_.path() / "stderr.txt"; }

  // Every wait for the bridge is bounded by 20 s.
  template <typename Condition>
  static bool within20s(Condition condition) {
    return testing::eventually(condition, std::chrono::seconds(20), std::chrono::milliseconds(20));
  }

  // Waits until the bridge has published bridge.json.
  void expectPublished() {
    ASSERT_TRUE(within20s([&] { return std::filesystem::exists(descriptor()); }))
        << "the bridge did not publish bridge.json";
  }

  // Expects the bridge to end within 20 s with status 0, its bridge.json removed.
  void expectEndedCleanly() {
    int status = 0;
    bool reaped = false;
    within20s([&] {
      reaped = reaped || ::waitpid(bridge_, &status, WNOHANG) == bridge_;
      return reaped;
    });
    ASSERT_TRUE(reaped) << "the bridge did not end";
    bridge_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_FALSE(std::filesystem::exists(descriptor()));
  }

  testing::TempDir root_;
  pid_t bridge_ = -1;
};

TEST_F(DisplayComesAndGoesTest, ANamedDisplayThatIsNotThereMeansTheHeadlessBridge) {
  startBridge(":987");
  ASSERT_NO_FATAL_FAILURE(expectPublished());
  std::stringstream text;
  text << std::ifstream(stderrFile()).rdbuf();
  EXPECT_NE(text.str().find("display :987 cannot be reached"), std::string::npos) << text.str();

  ::kill(bridge_, SIGTERM);
  expectEndedCleanly();
}

TEST_F(DisplayComesAndGoesTest, ADisplayLostWhileRunningEndsTheBridgeCleanly) {
  testing::TempDir sessionRoot;
  testing::DesktopSession desktop(sessionRoot.path());
  ASSERT_TRUE(desktop.ok()) << desktop.failure();
  startBridge(desktop.display());
  ASSERT_NO_FATAL_FAILURE(expectPublished());

  desktop.stopDisplay();
  expectEndedCleanly();
}

// Qt ends a Wayland client at once when its compositor goes away; the bridge still shuts down
// first.
TEST_F(DisplayComesAndGoesTest, ACompositorLostWhileRunningEndsTheBridgeCleanly) {
  testing::TempDir sessionRoot;
  testing::DesktopSession desktop(sessionRoot.path());
  ASSERT_TRUE(desktop.ok()) << desktop.failure();
  const std::string failure = desktop.startCompositor();
  if (!failure.empty()) GTEST_SKIP() << "no Wayland compositor: " << failure;
  startBridge({}, {"WAYLAND_DISPLAY=" + desktop.waylandDisplay(),
                   "XDG_RUNTIME_DIR=" + desktop.runtimeDirectory()});
  ASSERT_NO_FATAL_FAILURE(expectPublished());

  desktop.stopCompositor();
  expectEndedCleanly();
}

}  // namespace
}  // namespace mevaro
