/*
 * Tests copyBundleTree, which copies a bundle's folder tree to a destination. Each test shapes a
 * source under image/ in a temporary folder, copies it into work/, and checks the copy's contents,
 * modes and links, or the text of the refusal. Modes keep owner and read bits but lose set-ID,
 * sticky, group-write and other-write bits; links are copied with their text, not followed;
 * special files, a linked top and a link at the destination are refused.
 */
#include "update/stage/bundle_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "support/file_size_limit.h"
#include "support/process_files.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;

// lstat reads a link's own status rather than its target's; the 07777 mask drops the file-type
// bits and keeps permissions with the set-ID and sticky bits.
mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

class BundleCopyTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  // Declared after dir_, so these are initialized from it once it exists.
  fs::path source_ = dir_.path() / "image" / "App.app";
  fs::path destination_ = dir_.path() / "work" / "App.app";

  // Only the destination's parent work/ is made; the copy creates the destination itself.
  void SetUp() override {
    fs::create_directories(source_ / "Contents/MacOS");
    fs::create_directories(dir_.path() / "work");
  }
};

TEST_F(BundleCopyTest, KeepsModesAndLinksAndDropsSetIDAndGroupOrOtherWriteBits) {
  std::ofstream(source_ / "Contents/MacOS/tool") << "binary";
  ::chmod((source_ / "Contents/MacOS/tool").c_str(), 06755);
  std::ofstream(source_ / "Contents/data") << "data";
  ::chmod((source_ / "Contents/data").c_str(), 0640);
  std::ofstream(source_ / "Contents/shared") << "shared";
  ::chmod((source_ / "Contents/shared").c_str(), 0666);
  fs::create_directories(source_ / "Contents/Open");
  ::chmod((source_ / "Contents/Open").c_str(), 0777);
  fs::create_symlink("MacOS/tool", source_ / "Contents/current");
  fs::create_symlink("/etc/passwd", source_ / "Contents/outside");
  fs::create_directories(source_ / "Contents/Locked");
  std::ofstream(source_ / "Contents/Locked/file") << "x";
  ::chmod((source_ / "Contents/Locked").c_str(), 0555);
  ::chmod((source_ / "Contents").c_str(), 01755);

  ASSERT_TRUE(copyBundleTree(source_, destination_).has_value());
  EXPECT_EQ(testing::readFile(destination_ / "Contents/MacOS/tool"), "binary");
  EXPECT_EQ(modeOf(destination_ / "Contents/MacOS/tool"), 0755u);
  EXPECT_EQ(modeOf(destination_ / "Contents/data"), 0640u);
  // 06755 became 0755, losing both set-ID bits while keeping execute; 0666 loses group and other
  // write and becomes 0644.
  EXPECT_EQ(modeOf(destination_ / "Contents/shared"), 0644u);
  EXPECT_EQ(modeOf(destination_ / "Contents/Open"), 0755u);
  // Locked keeps 0555; a folder without write permission keeps its entries from being removed, so
  // it is opened up again at the end.
  EXPECT_EQ(modeOf(destination_ / "Contents/Locked"), 0555u);
  // The sticky bit of 01755 is dropped too.
  EXPECT_EQ(modeOf(destination_ / "Contents"), 0755u);
  // Links stay links with their text, even one that points out of the bundle.
  EXPECT_EQ(fs::read_symlink(destination_ / "Contents/current"), "MacOS/tool");
  EXPECT_EQ(fs::read_symlink(destination_ / "Contents/outside"), "/etc/passwd");
  ::chmod((destination_ / "Contents/Locked").c_str(), 0755);
}

TEST_F(BundleCopyTest, RefusesSpecialFilesAndNeverFollowsTheTopLink) {
  ASSERT_EQ(::mkfifo((source_ / "Contents/pipe").c_str(), 0600), 0);
  const auto refused = copyBundleTree(source_, destination_);
  ASSERT_FALSE(refused.has_value());
  // The refusal names the path relative to the bundle's top.
  EXPECT_EQ(refused.error(), "The app contains a device file, FIFO or socket: Contents/pipe");

  // A bundle that is itself a link is not followed to wherever it leads.
  const auto linked = dir_.path() / "image" / "Linked.app";
  fs::create_symlink(source_, linked);
  EXPECT_FALSE(copyBundleTree(linked, dir_.path() / "work" / "Other.app").has_value());
  // Nothing is created at the destination when the top is a link.
  EXPECT_FALSE(fs::exists(dir_.path() / "work" / "Other.app"));
}

TEST_F(BundleCopyTest, NeverWritesThroughAnExistingDestination) {
  // A link at the destination, pointing somewhere the copy must not write.
  const auto elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_symlink(elsewhere, destination_);
  std::ofstream(source_ / "Contents/file") << "x";
  EXPECT_FALSE(copyBundleTree(source_, destination_).has_value());
  // elsewhere stays empty, so the copy neither followed the link nor wrote into its target.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// Every failure names the file or folder that could not be read or written, never ".".
TEST_F(BundleCopyTest, AFailureNamesWhatCouldNotBeReadOrWritten) {
  // This 100'000-byte file is larger than the 10'000-byte limit of the third case, so its write
  // fails with "File too large" and the error names that file.
  std::ofstream(source_ / "Contents/MacOS/program") << std::string(100'000, 'x');
  const struct {
    const char* name;
    fs::path source;
    fs::path destination;
    std::optional<rlim_t> room;
    std::string says;
  } cases[] = {
      {"the source is missing", dir_.path() / "none", destination_, std::nullopt,
       (dir_.path() / "none").string() + " could not be copied: No such file or directory"},
      {"the destination's folder is missing", source_, dir_.path() / "gone" / "App.app",
       std::nullopt,
       (dir_.path() / "gone" / "App.app").string() +
           " could not be copied: No such file or directory"},
      {"the disk fills while a file is written", source_, destination_, 10'000,
       (destination_ / "Contents/MacOS/program").string() + " could not be copied: File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case may leave a partial copy, so each starts with no destination.
    fs::remove_all(destination_);
    Result<void, std::string> copied;
    {
      std::optional<testing::ScopedFileSizeLimit> full;
      // The limit lives only inside the block, so it is lifted before the assertions run.
      if (c.room) full.emplace(*c.room);
      copied = copyBundleTree(c.source, c.destination);
    }
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), c.says);
  }
}

}  // namespace
}  // namespace mevaro
