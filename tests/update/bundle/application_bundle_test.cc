/*
 * Builds minimal application trees on disk, each an Info.plist under Contents plus an empty
 * executable under Contents/MacOS. It then checks what describeApplication reports for them, and
 * that readInfoPlist refuses a linked plist. Identity comes from a readable Info.plist in a
 * bundle. Otherwise the compiled-in values are used.
 */
#include "update/bundle/application_bundle.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <fstream>

#include "support/temp_dir.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;

// Returns the executable's path, which is what describeApplication is given. The plist text is
// written unchecked, so broken content can be tested.
fs::path makeBundle(const fs::path& bundle, const std::string& infoPlist) {
  fs::create_directories(bundle / "Contents/MacOS");
  std::ofstream(bundle / "Contents/Info.plist") << infoPlist;
  std::ofstream(bundle / "Contents/MacOS/mevaro-bridge") << "";
  return bundle / "Contents/MacOS/mevaro-bridge";
}

TEST(ApplicationBundleTest, VersionComesFromTheBundleOrFromTheBuild) {
  testing::TempDir dir;
  const auto inside =
      makeBundle(dir.path() / "Mevaro CLI Bridge.app",
                 xmlPropertyList({{"CFBundleIdentifier", "net.lumquist.mevaro.bridge"},
                                  {"CFBundleShortVersionString", "2.1"},
                                  {"CFBundleVersion", "+57"}}));
  // The build field is expected to be the number 57 read from "+57", and the bundle is the .app
  // directory above Contents.
  EXPECT_EQ(describeApplication(inside),
            (RunningApplication{dir.path() / "Mevaro CLI Bridge.app", "net.lumquist.mevaro.bridge",
                                "2.1", "+57", 57}));

  // Outside a bundle, or in a tree without a readable Info.plist: the compiled-in values.
  const auto loose = describeApplication(dir.path() / "mevaro-bridge");
  EXPECT_EQ(loose.bundle, std::nullopt);
  EXPECT_EQ(loose.bundleIdentifier, "net.lumquist.mevaro.bridge");
  EXPECT_FALSE(loose.shortVersion.empty());
  EXPECT_GE(loose.build, 1);
  // Unparseable plist text gives no bundle, just like a loose executable.
  const auto broken = makeBundle(dir.path() / "Broken.app", "not a property list");
  EXPECT_EQ(describeApplication(broken).bundle, std::nullopt);
  // The same layout under a directory not named .app also gives no bundle.
  const auto wrongPlace = makeBundle(dir.path() / "NotABundle", xmlPropertyList({}));
  EXPECT_EQ(describeApplication(wrongPlace).bundle, std::nullopt);
}

TEST(ApplicationBundleTest, UnreadableBuildNumbersCountAsZero) {
  testing::TempDir dir;
  // Each version gets its own directory, for example "B57a.app" or "B0x39.app". Empty,
  // trailing-letter, leading-space and hex forms all give build 0.
  for (const char* version : {"", "57a", " 57", "0x39"}) {
    SCOPED_TRACE(version);
    const auto bundle = dir.path() / (std::string("B") + version + ".app");
    const auto executable = makeBundle(bundle, xmlPropertyList({{"CFBundleVersion", version}}));
    EXPECT_EQ(describeApplication(executable).build, 0);
  }
}

TEST(ApplicationBundleTest, ReadsBinaryInfoPlistsAndRefusesLinkedOnes) {
  testing::TempDir dir;
  plist_t dictionary = plist_new_dict();
  plist_dict_set_item(dictionary, "CFBundleVersion", plist_new_string("12"));
  char* binary = nullptr;
  std::uint32_t length = 0;
  // libplist allocates the binary buffer. It is copied into the string before being freed with
  // plist_to_bin_free.
  plist_to_bin(dictionary, &binary, &length);
  const auto executable = makeBundle(dir.path() / "Binary.app", std::string(binary, length));
  plist_to_bin_free(binary);
  plist_free(dictionary);
  EXPECT_EQ(describeApplication(executable).build, 12);

  // An Info.plist that is a link is not read through.
  const auto linked = dir.path() / "Linked.app";
  fs::create_directories(linked / "Contents/MacOS");
  // The link targets a readable plist that reads as build 12. A nullopt result therefore shows
  // that the link itself is refused, not a bad target.
  fs::create_symlink(dir.path() / "Binary.app/Contents/Info.plist", linked / "Contents/Info.plist");
  EXPECT_EQ(readInfoPlist(linked), std::nullopt);
}

}  // namespace
}  // namespace mevaro
