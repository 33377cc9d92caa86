/*
 * Tests bundle_exchange. keepImageForManualInstall moves a staged image into the Downloads folder
 * under HOME, using the first free name. canReplace decides which bundle paths may be replaced.
 * BundleExchange::exchange must leave the installed bundle untouched when the staged copy is
 * missing. HOME and XDG_CONFIG_HOME are pointed into a temporary directory, so Downloads resolves
 * there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/process_files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update/exchange/bundle_exchange.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;

TEST(BundleExchangeTest, HandsTheImageOverUnderTheFirstFreeName) {
  testing::TempDir dir;
  const auto downloads = dir.path() / "Downloads";
  testing::ScopedEnv env;
  env.set("HOME", dir.path().string()).set("XDG_CONFIG_HOME", (dir.path() / "config").string());
  fs::create_directories(downloads);
  // The plain name and the " 2" name are both taken, so the first free name is " 3".
  std::ofstream(downloads / "MevaroCLIBridge-57.squashfs") << "older";
  std::ofstream(downloads / "MevaroCLIBridge-57 2.squashfs") << "older";

  StagedUpdate staged;
  staged.manifest.build = 57;
  staged.workDirectory = dir.path() / "work";
  staged.image = staged.workDirectory / "MevaroCLIBridge-57.squashfs";
  fs::create_directories(staged.workDirectory);
  std::ofstream(staged.image) << "image";

  const auto kept = keepImageForManualInstall(staged);
  ASSERT_TRUE(kept.has_value()) << kept.error().description();
  EXPECT_EQ(*kept, downloads / "MevaroCLIBridge-57 3.squashfs");
  EXPECT_EQ(testing::readFile(*kept), "image");
  // The image is moved, not copied: the staged file no longer exists.
  EXPECT_FALSE(fs::exists(staged.image));
  EXPECT_EQ(testing::readFile(downloads / "MevaroCLIBridge-57.squashfs"), "older");

  // Nothing left to move: the system's error.
  EXPECT_FALSE(keepImageForManualInstall(staged).has_value());
}

TEST(BundleExchangeTest, WhereTheBundleCanBeReplaced) {
  testing::TempDir dir;
  const auto app = dir.path() / "Mevaro CLI Bridge.app";
  fs::create_directories(app);
  const auto translocated = dir.path() / "AppTranslocation" / "X" / "Mevaro CLI Bridge.app";
  fs::create_directories(translocated);
  EXPECT_TRUE(canReplace(app));
  // A path with an AppTranslocation component is refused. So are an empty path and a bundle that
  // does not exist.
  EXPECT_FALSE(canReplace(translocated));
  EXPECT_FALSE(canReplace(""));
  EXPECT_FALSE(canReplace(dir.path() / "missing.app"));
}

TEST(BundleExchangeTest, AFailedSwapLeavesTheInstalledBundleAsItWas) {
  testing::TempDir dir;
  BundleExchange exchange;
  exchange.installed.application = dir.path() / "Applications" / "Mevaro CLI Bridge.app";
  fs::create_directories(exchange.installed.application);
  std::ofstream(exchange.installed.application / "old") << "old";
  // The staged copy was never made: verification refuses before anything moves.
  StagedUpdate staged;
  // The staged path is set, but nothing is ever created there.
  staged.application = dir.path() / "work" / "Mevaro CLI Bridge.app";
  EXPECT_FALSE(exchange.exchange(staged).has_value());
  // The installed bundle's file still holds its old contents.
  EXPECT_EQ(testing::readFile(exchange.installed.application / "old"), "old");
}

}  // namespace
}  // namespace mevaro
