/*
 * Tests the sweep that removes leftover update folders. mountPointsBelow reads mount table text
 * laid out like /proc/self/mountinfo and returns the mount points inside a directory.
 * sweepLeftovers is given a tool runner, must leave no mount below the base and returns how many
 * folders it removed. The tests show which folders count as leftovers, and that a kept rollback
 * folder is left alone while a finisher holds its lock.
 */
#include "update/finish/leftover_sweep.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/eventually.h"
#include "support/temp_dir.h"
#include "update/finish/directory_lock.h"
#include "update/finish/update_finisher.h"
#include "update/stage/image_staging.h"
#include "update/update_release_fixture.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;

TEST(LeftoverSweepTest, ReadsTheMountPointsBelowADirectory) {
  // The fifth field is the mount point, and "\040" is the table's escape for a space, which must
  // be decoded to match "A x". The AB entry shares the prefix but is a sibling rather than below
  // A, and the broken line is skipped.
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
      "40 22 0:50 / /home/u/apps/.mevaro-update-A/mount/B rw - fuse.squashfuse squashfuse ro\n"
      "41 22 0:51 / /home/u/apps/.mevaro-update-A\\040x/mount rw - fuse.squashfuse s ro\n"
      "42 22 0:52 / /home/u/apps/.mevaro-update-AB rw - tmpfs tmpfs rw\n"
      "broken\n";
  EXPECT_EQ(mountPointsBelow(mountinfo, "/home/u/apps/.mevaro-update-A"),
            std::vector<fs::path>{"/home/u/apps/.mevaro-update-A/mount/B"});
  // A trailing slash on the directory does not change the match.
  EXPECT_EQ(mountPointsBelow(mountinfo, "/home/u/apps/.mevaro-update-A x/"),
            std::vector<fs::path>{"/home/u/apps/.mevaro-update-A x/mount"});
  EXPECT_TRUE(mountPointsBelow(mountinfo, "/elsewhere").empty());
}

TEST(LeftoverSweepTest, RemovesOurLeftoversWithTheirMountsAndNothingElse) {
  testing::TempDir dir;
  const auto base = dir.path() / "apps";
  fs::create_directories(base);
  // Each folder gets a mount subfolder and a partial file, so both removal and survival can be
  // checked; the mode is set after the contents are written.
  const auto make = [&](const std::string& name, mode_t mode) {
    fs::create_directories(base / name / "mount");
    std::ofstream(base / name / "partial") << "x";
    ::chmod((base / name).c_str(), mode);
    return base / name;
  };
  const auto plain = make(".mevaro-update-plain", 0700);
  const auto mounted = make(".mevaro-update-mounted", 0700);
  const auto shared = make(".mevaro-update-shared", 0755);  // not made by a staging
  const auto other = make("other", 0700);
  const auto target = make("target", 0700);
  // A symlink that carries the leftover prefix; the link must survive and its target must keep its
  // contents.
  fs::create_directory_symlink(target, base / ".mevaro-update-link");

  bool live = false;
  // A live mount is tried only where FUSE works; without one, the mounted folder is an ordinary
  // leftover and the expected count stays the same.
  if (ImageTools::isFUSEUsable()) {
    const auto release =
        testing::makeRelease(dir.path() / "release", 57,
                             testing::writeReleaseExecutable(dir.path(), 57, dir.path() / "m"));
    fs::create_directories(mounted / "mount/IMAGE");
    const auto result =
        runTool("/usr/bin/squashfuse", {release.image.string(), (mounted / "mount/IMAGE").string()},
                std::chrono::seconds(30));
    live = result && result->status == 0 && testing::hasMountBelow(mounted);
  }
  if (!live) std::cerr << "no live mount: FUSE cannot be used here\n";

  // Two leftovers, plain and mounted; the 0755 folder, the folder without the prefix and the
  // symlink are not counted.
  EXPECT_EQ(sweepLeftovers(base, toolRunner(std::chrono::seconds(30))), 2);
  EXPECT_FALSE(fs::exists(plain));
  EXPECT_FALSE(fs::exists(mounted));
  EXPECT_FALSE(testing::hasMountBelow(base));
  for (const auto& kept : {shared, other, target})
    EXPECT_TRUE(fs::exists(kept / "partial")) << kept;
  EXPECT_TRUE(fs::is_symlink(base / ".mevaro-update-link"));
}

// A kept old bundle belongs to its finisher while that lives, however long it waits for the
// old bridge to end; once the finisher is killed the folder is a leftover like any other.
TEST(LeftoverSweepTest, TakesAKeptBundleOnlyOnceItsFinisherIsGone) {
  testing::TempDir dir;
  const auto base = dir.path() / "apps";
  const auto kept = base / ".mevaro-rollback-1";
  fs::create_directories(kept / "Mevaro CLI Bridge.app");
  ::chmod(kept.c_str(), 0700);
  const auto runner = toolRunner(std::chrono::seconds(30));

  const pid_t old = ::fork();  // the old bridge, which never ends here
  if (old == 0) {
    ::execl("/bin/sleep", "sleep", "60", nullptr);
    ::_exit(127);
  }
  const pid_t finisher = ::fork();
  if (finisher == 0) {
    UpdateFinish finish;
    finish.oldProcess = old;
    finish.installed = base / "Mevaro CLI Bridge.app";
    finish.keptBundle = kept / "Mevaro CLI Bridge.app";
    finish.keptDirectory = kept;
    finish.version = "1.11";
    finish.build = 11;
    finish.descriptorFile = dir.path() / "bridge.json";
    finishUpdate(finish, UserDefaults(dir.path() / "defaults.json"));
    ::_exit(0);
  }
  // Retries until the finisher child holds the kept folder's lock, which a probe sees as
  // EWOULDBLOCK.
  ASSERT_TRUE(testing::eventually([&] {
    const auto probe = DirectoryLock::acquire(kept);
    return !probe && probe.error() == EWOULDBLOCK;
  })) << "the finisher holds the kept folder";

  // The kept folder is not a leftover while its lock is held.
  EXPECT_EQ(sweepLeftovers(base, runner), 0);
  EXPECT_TRUE(fs::exists(kept / "Mevaro CLI Bridge.app"));

  ::kill(finisher, SIGKILL);
  ::waitpid(finisher, nullptr, 0);
  // SIGKILL ends the finisher without any cleanup; its lock goes with it, and the next sweep
  // removes the folder.
  EXPECT_EQ(sweepLeftovers(base, runner), 1);
  EXPECT_FALSE(fs::exists(kept));
  ::kill(old, SIGKILL);
  ::waitpid(old, nullptr, 0);
}

}  // namespace
}  // namespace mevaro
