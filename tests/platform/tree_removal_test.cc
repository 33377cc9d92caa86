/*
 * Tests removeTree: it must delete a whole tree however deep, remove links as links without
 * touching what they point to, and report success when the path is already gone.
 */
#include "platform/tree_removal.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/deep_tree.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;

// A folder `name` in `dir` that holds the file "kept", which no removal may reach.
fs::path folderWithKeptFile(const testing::TempDir& dir, const std::string& name) {
  const auto folder = dir.path() / name;
  fs::create_directories(folder);
  std::ofstream(folder / "kept") << "kept";
  return folder;
}

TEST(TreeRemovalTest, RemovesATreeDeeperThanPathMaxWithoutFollowingLinks) {
  testing::TempDir dir;
  const auto outside = folderWithKeptFile(dir, "outside");

  const auto tree = dir.path() / "tree";
  fs::create_directories(tree / "Contents");
  // Requires the deep tree's returned size to exceed PATH_MAX, so removal is tested beyond the
  // path length limit.
  EXPECT_GT(testing::makeDeepTree(tree / "Contents", 24), std::size_t{PATH_MAX});
  fs::create_symlink(outside, tree / "Contents/to-outside");
  fs::create_symlink(outside / "kept", tree / "file-link");
  ASSERT_EQ(::mkfifo((tree / "pipe").c_str(), 0600), 0);
  // Contents is made mode 0, so removal must cope with a folder it cannot read at first.
  ASSERT_EQ(::chmod((tree / "Contents").c_str(), 0), 0);

  EXPECT_TRUE(removeTree(tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(testing::readFile(outside / "kept"), "kept");
}

TEST(TreeRemovalTest, ALinkAtTheTopIsRemovedAsALinkAndNothingThereIsAlreadyDone) {
  testing::TempDir dir;
  const auto target = folderWithKeptFile(dir, "target");
  const auto link = dir.path() / "link";
  fs::create_directory_symlink(target, link);

  EXPECT_TRUE(removeTree(link));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(testing::readFile(target / "kept"), "kept");
  // A missing path counts as removed.
  EXPECT_TRUE(removeTree(dir.path() / "missing"));
  // A trailing slash names the same folder, which is removed as well.
  EXPECT_TRUE(removeTree(dir.path() / "target/"));
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace mevaro
