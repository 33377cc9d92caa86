#include "platform/tree_removal.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>

#include <fstream>

#include "support/deep_tree.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;

TEST(TreeRemovalTest, RemovesATreeDeeperThanPathMaxWithoutFollowingLinks) {
  testing::TempDir dir;
  const auto outside = dir.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "kept") << "kept";

  const auto tree = dir.path() / "tree";
  fs::create_directories(tree / "Contents");
  EXPECT_GT(testing::makeDeepTree(tree / "Contents", 24), std::size_t{PATH_MAX});
  fs::create_symlink(outside, tree / "Contents/to-outside");
  fs::create_symlink(outside / "kept", tree / "file-link");
  ASSERT_EQ(::mkfifo((tree / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((tree / "Contents").c_str(), 0), 0);

  EXPECT_TRUE(removeTree(tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(testing::readFile(outside / "kept"), "kept");
}

TEST(TreeRemovalTest, ALinkAtTheTopIsRemovedAsALinkAndNothingThereIsAlreadyDone) {
  testing::TempDir dir;
  const auto target = dir.path() / "target";
  fs::create_directories(target);
  std::ofstream(target / "kept") << "kept";
  const auto link = dir.path() / "link";
  fs::create_directory_symlink(target, link);

  EXPECT_TRUE(removeTree(link));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(testing::readFile(target / "kept"), "kept");
  EXPECT_TRUE(removeTree(dir.path() / "missing"));
  EXPECT_TRUE(removeTree(dir.path() / "target/"));
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace mevaro
