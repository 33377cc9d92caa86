/*
 * Tests WorkDirectory::create with TMPDIR pointed at a fresh temporary directory. The directory it
 * makes sits directly under TMPDIR, starts with the given prefix, has mode 0700 even under umask
 * 0, and is removed with its contents when its last owner goes out of scope. Further checks cover
 * a descriptor on it closing soon after removal, and a missing or non-directory TMPDIR yielding an
 * error whose path lies under that base, with its code set.
 */
#include "platform/work_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/eventually.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/scoped_umask.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;

TEST(WorkDirectoryTest, IsFreshOwnerOnlyAndGoesWithItsContents) {
  testing::TempDir temporary;
  testing::ScopedEnv env;
  env.set("TMPDIR", temporary.path().string());
  fs::path kept;
  {
    // With umask 0 no bits are masked off, so the 0700 checked below must come from create itself.
    testing::ScopedUmask umask(0);
    auto made = WorkDirectory::create("Mevaro-Test-");
    ASSERT_TRUE(made.has_value());
    kept = made->path();
    EXPECT_EQ(kept.parent_path(), temporary.path());
    EXPECT_TRUE(kept.filename().string().starts_with("Mevaro-Test-"));
    EXPECT_EQ(testing::permissionBits(kept), 0700u);
    fs::create_directories(kept / "sub");
    std::ofstream(kept / "sub" / "file") << "x";

    WorkDirectory moved = std::move(*made);
    EXPECT_EQ(moved.path(), kept);
    // Reassigning `made` destroys the moved-from value; `kept` surviving proves ownership went to
    // `moved`. At the brace both `moved` and this new directory are destroyed, which is why TMPDIR
    // must end empty.
    made = WorkDirectory::create("Mevaro-Test-");  // the moved-from one removes nothing
    EXPECT_TRUE(fs::exists(kept));
  }
  EXPECT_TRUE(fs::is_empty(temporary.path())) << "both directories are gone";
}

// Whether a descriptor of this process still refers to `path` (or to it removed).
bool heldOpen(const fs::path& path) {
  // Each entry is a symlink naming what the descriptor refers to, and a removed directory still
  // reads as its old path plus a suffix, so a prefix match covers both; descriptors closed
  // mid-walk fail read_symlink and are skipped.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code failed;
    const std::string target = fs::read_symlink(entry.path(), failed).string();
    if (!failed && target.starts_with(path.string())) return true;
  }
  return false;
}

TEST(WorkDirectoryTest, IsRemovedAtOnceAndItsLastDescriptorClosedSoonAfter) {
  testing::TempDir temporary;
  testing::ScopedEnv env;
  env.set("TMPDIR", temporary.path().string());
  fs::path kept;
  {
    auto made = WorkDirectory::create("Mevaro-Test-");
    ASSERT_TRUE(made.has_value());
    kept = made->path();
  }
  EXPECT_FALSE(fs::exists(kept));
  // Polled rather than checked once, because the descriptor may close shortly after the directory
  // is gone.
  EXPECT_TRUE(testing::eventually([&] { return !heldOpen(kept); }));
}

TEST(WorkDirectoryTest, AnUnusableTemporaryDirectoryIsReportedWithItsPath) {
  testing::TempDir temporary;
  std::ofstream(temporary.path() / "plain") << "x";
  for (const fs::path& base : {temporary.path() / "missing", temporary.path() / "plain"}) {
    SCOPED_TRACE(base);
    testing::ScopedEnv env;
    env.set("TMPDIR", base.string());
    auto made = WorkDirectory::create("Mevaro-Test-");
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().directory.parent_path(), base);
    EXPECT_TRUE(made.error().code);
  }
  // The failed create must not have made the missing base on the way.
  EXPECT_FALSE(fs::exists(temporary.path() / "missing"));
}

}  // namespace
}  // namespace mevaro
