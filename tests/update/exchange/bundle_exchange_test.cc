#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/process_files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update/bridge_update_installer.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;

TEST(InstallationTest, HandsTheImageOverUnderTheFirstFreeName) {
  testing::TempDir dir;
  const auto downloads = dir.path() / "Downloads";
  testing::ScopedEnv env;
  env.set("HOME", dir.path().string()).set("XDG_CONFIG_HOME", (dir.path() / "config").string());
  fs::create_directories(downloads);
  std::ofstream(downloads / "MevaroCLIBridge-57.squashfs") << "older";
  std::ofstream(downloads / "MevaroCLIBridge-57 2.squashfs") << "older";

  StagedUpdate staged;
  staged.manifest.build = 57;
  staged.workDirectory = dir.path() / "work";
  staged.image = staged.workDirectory / "MevaroCLIBridge-57.squashfs";
  fs::create_directories(staged.workDirectory);
  std::ofstream(staged.image) << "image";

  const auto kept = BridgeUpdateInstaller::keepImageForManualInstall(staged);
  ASSERT_TRUE(kept.has_value()) << kept.error().description();
  EXPECT_EQ(*kept, downloads / "MevaroCLIBridge-57 3.squashfs");
  EXPECT_EQ(testing::readFile(*kept), "image");
  EXPECT_FALSE(fs::exists(staged.image));
  EXPECT_EQ(testing::readFile(downloads / "MevaroCLIBridge-57.squashfs"), "older");

  // Nothing left to move: the system's error.
  EXPECT_FALSE(BridgeUpdateInstaller::keepImageForManualInstall(staged).has_value());
}

TEST(InstallationTest, WhereTheBundleCanBeReplaced) {
  testing::TempDir dir;
  const auto app = dir.path() / "Mevaro CLI Bridge.app";
  fs::create_directories(app);
  const auto translocated = dir.path() / "AppTranslocation" / "X" / "Mevaro CLI Bridge.app";
  fs::create_directories(translocated);
  EXPECT_TRUE(canReplace(app));
  EXPECT_FALSE(canReplace(translocated));
  EXPECT_FALSE(canReplace(""));
  EXPECT_FALSE(canReplace(dir.path() / "missing.app"));
}

TEST(InstallationTest, AFailedSwapLeavesTheInstalledBundleAsItWas) {
  testing::TempDir dir;
  BridgeUpdateInstaller installer;
  installer.installedApplication = dir.path() / "Applications" / "Mevaro CLI Bridge.app";
  fs::create_directories(installer.installedApplication);
  std::ofstream(installer.installedApplication / "old") << "old";
  // The staged copy was never made: verification refuses before anything moves.
  StagedUpdate staged;
  staged.application = dir.path() / "work" / "Mevaro CLI Bridge.app";
  EXPECT_FALSE(installer.replace(staged).has_value());
  EXPECT_EQ(testing::readFile(installer.installedApplication / "old"), "old");
}

TEST(InstallationTest, TheRelaunchScriptStartsAtOnceWhenTheProcessIsGone) {
  testing::TempDir dir;
  const auto bundle = dir.path() / "it's \"quoted\" $(true).app";
  fs::create_directories(bundle / "Contents/MacOS");
  const auto marker = dir.path() / "started";
  {
    std::ofstream executable(bundle / "Contents/MacOS/mevaro-bridge");
    executable << "#!/bin/sh\necho started > '" << marker.string() << "'\n";
  }
  fs::permissions(bundle / "Contents/MacOS/mevaro-bridge", fs::perms(0755));
  // No process has this identifier (it lies above the kernel's limit).
  ASSERT_TRUE(BridgeUpdateInstaller::relaunch(bundle, 0x7ffffff0).has_value());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The shell creates the marker before it writes to it: wait for its text, not for the file.
  while (testing::readFile(marker) != "started\n" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(testing::readFile(marker), "started\n");
}

TEST(InstallationTest, TheHandedOverImageIsOpenedByTheDesktopsHandler) {
  testing::TempDir dir;
  const auto opener = dir.path() / "opener";
  const auto marker = dir.path() / "opened";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << marker.string() << "'\n";
  fs::permissions(opener, fs::perms(0755));
  const auto image = dir.path() / "MevaroCLIBridge-57 2.squashfs";
  ASSERT_TRUE(BridgeUpdateInstaller::openImage(image, opener).has_value());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (testing::readFile(marker).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(testing::readFile(marker), image.string());
}

}  // namespace
}  // namespace mevaro
