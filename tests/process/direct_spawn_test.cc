// The one posix_spawn of the bridge: the system's reason when a program cannot start, the
// session it starts in, and a detached program that nobody has to wait for.

#include "process/direct_spawn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;

TEST(DirectSpawnTest, AProgramThatCannotStartAnswersTheSystemsReason) {
  testing::TempDir dir;
  const auto unexecutable = dir.path() / "unexecutable";
  std::ofstream(unexecutable) << "#!/bin/sh\n";
  fs::permissions(unexecutable, fs::perms(0644));
  const struct {
    fs::path executable;
    int error;
  } kCases[] = {
      {dir.path() / "missing", ENOENT},
      {unexecutable, EACCES},
      {dir.path(), EACCES},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.executable);
    for (const auto session : {SpawnSession::bridge, SpawnSession::own}) {
      const auto pid = spawnDirectly(c.executable, {}, session);
      ASSERT_FALSE(pid.has_value());
      EXPECT_EQ(pid.error(), c.error);
    }
    const auto detached = spawnDetached(c.executable, {});
    ASSERT_FALSE(detached.has_value());
    EXPECT_EQ(detached.error(), c.error);
  }
}

TEST(DirectSpawnTest, AProgramStaysInTheBridgesSessionOrLeadsOneOfItsOwn) {
  for (const auto session : {SpawnSession::bridge, SpawnSession::own}) {
    const auto pid = spawnDirectly("/bin/sleep", {"30"}, session);
    ASSERT_TRUE(pid.has_value()) << pid.error();
    EXPECT_EQ(::getsid(*pid), session == SpawnSession::own ? *pid : ::getsid(0));
    ::kill(*pid, SIGKILL);
    const auto status = waitForChild(*pid);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status));
  }
}

TEST(DirectSpawnTest, ADetachedProgramLeadsASessionOfItsOwnAndIsCollectedWhenItEnds) {
  const auto pid = spawnDetached("/bin/sleep", {"30"});
  ASSERT_TRUE(pid.has_value()) << pid.error();
  EXPECT_EQ(::getsid(*pid), *pid);
  ::kill(*pid, SIGKILL);
  // Nobody here waits for it: it must not stay behind as a zombie.
  EXPECT_TRUE(testing::eventually([&] { return !fs::exists("/proc/" + std::to_string(*pid)); }));
}

}  // namespace
}  // namespace mevaro
