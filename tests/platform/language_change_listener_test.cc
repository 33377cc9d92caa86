/*
 * Checks that LanguageChangeListener turns each interfaceLanguageChanged signal on the session bus
 * into one call of its callback, run through the executor it was given. A dbus-daemon started by
 * the test provides a private bus, found through DBUS_SESSION_BUS_ADDRESS. Signals with other
 * member names must not count. Without any bus the listener must stay silent.
 */
#include "platform/language_change_listener.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "support/pumped_executor.h"
#include "support/scoped_env.h"

namespace mevaro {
namespace {

using namespace std::chrono_literals;

// A private session bus: dbus-daemon started by the test, ended by its pid.
class PrivateSessionBus {
 public:
  // The child writes the bus address to descriptor 3. dup2 leaves that copy open across exec,
  // while O_CLOEXEC closes the pipe's own ends. If fork or exec fails, the pipe closes without a
  // newline and the address stays empty, which the test then rejects.
  PrivateSessionBus() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 3);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=3",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buffer[512];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0) {
      address_.append(buffer, static_cast<std::size_t>(got));
      if (address_.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    if (auto newline = address_.find('\n'); newline != std::string::npos) {
      address_.resize(newline);
    } else {
      address_.clear();
    }
  }

  // The daemon is stopped and reaped only when fork succeeded.
  ~PrivateSessionBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// Returns the std::system status, which is 0 only when dbus-send ran and exited successfully.
int sendSignal(const std::string& member) {
  const std::string command =
      "dbus-send --session --type=signal /net/lumquist/mevaro net.lumquist.mevaro." + member;
  return std::system(command.c_str());
}

TEST(LanguageChangeListenerTest, PostsEveryNoticeOfTheSessionBusToTheExecutor) {
  if (std::system("command -v dbus-daemon dbus-send >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "dbus-daemon is not installed";
  }
  PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  testing::ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());

  testing::PumpedExecutor executor;
  std::atomic<int> changes{0};
  {
    LanguageChangeListener listener(executor, [&] { ++changes; });
    // The listener subscribes on its own thread, so notices sent before it has are lost: send
    // until one arrives.
    bool received = false;
    // At most 50 tries of 100 ms each, so about five seconds in all.
    for (int attempt = 0; attempt < 50 && !received; ++attempt) {
      ASSERT_EQ(sendSignal("interfaceLanguageChanged"), 0);
      received = executor.runUntil([&] { return changes > 0; }, 100ms);
    }
    ASSERT_TRUE(received);
    // A notice of an earlier attempt may still be on its way (seen under ThreadSanitizer):
    // let it land before counting.
    executor.runUntil([] { return false; }, 300ms);
    // Counting starts only after earlier sends have drained, so exactly one more call is expected
    // below.
    const int before = changes;
    ASSERT_EQ(sendSignal("somethingElse"), 0);
    ASSERT_EQ(sendSignal("interfaceLanguageChanged"), 0);
    EXPECT_TRUE(executor.runUntil([&] { return changes > before; }, 5s));
    // Extra pumping gives a wrongly counted signal time to show up before the exact count is
    // checked.
    executor.runUntil([] { return false; }, 100ms);
    EXPECT_EQ(changes, before + 1) << "only the language notice counts";
  }
}

TEST(LanguageChangeListenerTest, WithoutASessionBusNothingHappens) {
  testing::ScopedEnv env;
  // Both variables are unset, so no session bus address can be found.
  env.unset("DBUS_SESSION_BUS_ADDRESS").unset("XDG_RUNTIME_DIR");
  testing::PumpedExecutor executor;
  bool changed = false;
  {
    LanguageChangeListener listener(executor, [&] { changed = true; });
  }
  // Runs anything the listener posted during its life. The callback must still not have fired.
  executor.runPending();
  EXPECT_FALSE(changed);
}

}  // namespace
}  // namespace mevaro
