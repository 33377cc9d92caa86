// Staging and installing real releases made by mevaro-bundle, through both ways of opening
// an image: the FUSE mount (skipped where FUSE cannot be used) and the extraction.

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/deep_tree.h"
#include "support/file_size_limit.h"
#include "support/process_files.h"
#include "support/temp_dir.h"
#include "update/exchange/bundle_exchange.h"
#include "update/stage/image_staging.h"
#include "update/stage/update_stager.h"
#include "update/update_printers.h"
#include "update/update_release_fixture.h"
#include "update/verify/bundle_file_list.h"
#include "update/verify/bundle_signature.h"
#include "update/verify/bundle_tally.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;

// Signs whatever the bundle holds now, past the checks signBundle makes, as a developer key in
// the wrong hands could: the bridge must refuse it for what it contains, not for its signature.
void signAsItIs(const fs::path& bundle) {
  // scanBundle records the tree as it is now, altered or not, and the list is signed with the test
  // key under the bridge's identifiers, so the signature itself checks out.
  const auto entries = scanBundle(bundle);
  ASSERT_TRUE(entries.has_value());
  EXPECT_TRUE(writeSignedFileList(
      bundle,
      {std::string(kBridgeBundleIdentifier), std::string(kCodeSigningTeamIdentifier), *entries},
      testing::testSigningKey()));
}
using namespace std::chrono_literals;
using testing::Release;
using Kind = BridgeUpdateError::Kind;

// The two ways of opening an image: mount logs squashfuse, extract logs unsquashfs.
enum class Way { mount, extract };

class StagingTest : public ::testing::TestWithParam<Way> {
 protected:
  void SetUp() override {
    // Mount cases are skipped where FUSE is unusable; extraction cases always run.
    if (GetParam() == Way::mount && !ImageTools::isFUSEUsable()) {
      GTEST_SKIP() << "FUSE cannot be used here (/dev/fuse cannot be opened for reading and "
                      "writing, or squashfuse or fusermount3 is missing); the extraction runs "
                      "instead";
    }
    fs::create_directories(applications_);
    // The installed bundle is a real build-56 release moved into Applications, and its entries are
    // recorded before any staging so expectNothingChanged can compare.
    auto installed = testing::makeRelease(dir_.path() / "installed-56", 56, executable(56));
    fs::rename(installed.bundle, installedBundle_);
    installedBefore_ = *scanBundle(installedBundle_);
    tools_.useFUSE = GetParam() == Way::mount;
    // Collects each logged line with a line end, for the tool-name check after a successful
    // staging.
    tools_.log = [this](std::string_view line) { log_ += std::string(line) + "\n"; };
  }

  fs::path executable(std::int64_t build) {
    return testing::writeReleaseExecutable(dir_.path(), build, marker_);
  }

  Release release(std::int64_t build) {
    // The counter gives each release its own folder, so repeated releases of the same build do not
    // collide.
    const auto output = dir_.path() / ("release-" + std::to_string(++releases_));
    return testing::makeRelease(output, build, executable(build));
  }

  // Describes the bundle at installedBundle_ as build 56 trusting the test public key; the stager
  // and the exchange both take it, and build 55 is refused against it as not newer.
  InstalledBundle installed() const {
    InstalledBundle installed;
    installed.application = installedBundle_;
    installed.bundleIdentifier = std::string(kBridgeBundleIdentifier);
    installed.build = 56;
    installed.signingKey = testing::testPublicKey();
    return installed;
  }

  Result<StagedUpdate, BridgeUpdateFailure> stage(const Release& release) {
    // Hands the stager the manifest and a copy of the release image made by copyDownload.
    const UpdateStager stager{installed(), {}, tools_};
    return stager.stage(release.manifest, testing::copyDownload(release.image));
  }

  // Nothing of a failed staging may remain: the installed bundle as it was, no mount, no
  // work directory.
  void expectNothingChanged() {
    EXPECT_EQ(*scanBundle(installedBundle_), installedBefore_);
    EXPECT_FALSE(testing::hasMountBelow(dir_.path()));
    // Applications may hold only the installed bundle; a work directory left there is reported by
    // path.
    for (const auto& entry : fs::directory_iterator(applications_)) {
      EXPECT_EQ(entry.path(), installedBundle_) << "left behind: " << entry.path();
    }
  }

  // Declared first because the paths below are initialized from it.
  testing::TempDir dir_;
  fs::path applications_ = dir_.path() / "Applications";
  fs::path installedBundle_ = applications_ / std::string(kApplicationBundleName);
  fs::path marker_ = dir_.path() / "started";
  std::vector<BundleEntry> installedBefore_;
  ImageTools tools_;
  std::string log_;
  int releases_ = 0;
};

// Starting the new version once the old process has ended is the finisher's (finish/).
TEST_P(StagingTest, ANewerReleaseIsStagedAndExchangedForTheInstalledOne) {
  const auto newer = release(57);
  auto staged = stage(newer);
  ASSERT_TRUE(staged.has_value()) << failureDescription(staged.error());
  // The work directory is made beside the installed bundle, and no mount stays once staging
  // returns.
  EXPECT_EQ(staged->workDirectory.parent_path(), applications_);
  EXPECT_EQ(staged->application, staged->workDirectory / std::string(kApplicationBundleName));
  EXPECT_FALSE(testing::hasMountBelow(dir_.path()));
  EXPECT_NE(log_.find(GetParam() == Way::mount ? "squashfuse" : "unsquashfs"), std::string::npos)
      << log_;

  // Exchange then discard: the new bundle takes the installed path, the work directory goes away,
  // and build 57 is read from the installed executable.
  ASSERT_TRUE(BundleExchange{installed()}.exchange(*staged).has_value());
  discard(*staged);
  EXPECT_EQ(describeApplication(bundleExecutablePath(installedBundle_)).build, 57);
  EXPECT_EQ(*scanBundle(installedBundle_), *scanBundle(newer.bundle));
  EXPECT_FALSE(fs::exists(staged->workDirectory));
}

// Each case makes a release damaged one way; bundle changes are repacked into the image, and the
// expected errors show these pass the size and checksum checks so the content check must refuse
// them.
TEST_P(StagingTest, HostileOrBrokenReleasesAreRefusedAndLeaveNothingBehind) {
  const auto signatureInvalid = [](const std::string& detail) {
    return BridgeUpdateFailure(BridgeUpdateError::signatureInvalid(detail));
  };
  const struct {
    const char* name;
    std::function<Release()> make;
    BridgeUpdateFailure expected;
  } cases[] = {
      {"one byte of the image changed",
       [&] {
         auto r = release(57);
         std::fstream image(r.image, std::ios::in | std::ios::out | std::ios::binary);
         // Offset 100 is rewritten inside the image, while the manifest still holds the old
         // checksum.
         image.seekp(100);
         image.put('\x5a');
         return r;
       },
       BridgeUpdateError::simple(Kind::checksumMismatch)},
      {"image of another size",
       [&] {
         auto r = release(57);
         // Only the manifest's size changes; the image and its checksum stay as made.
         r.manifest.size += 1;
         return r;
       },
       BridgeUpdateError::simple(Kind::sizeMismatch)},
      {"signed with another key",
       [&] {
         const auto key = dir_.path() / "other-key.pem";
         // A fresh key the installed bundle does not trust signs this release.
         std::ofstream(key) << ed25519::generatePrivateKeyPEM();
         return testing::makeRelease(dir_.path() / "other-key-57", 57, executable(57), key);
       },
       signatureInvalid("The signature does not match the app's list of files.")},
      {"file added after signing",
       [&] {
         auto r = release(57);
         std::ofstream(r.bundle / "Contents/MacOS/helper") << "#!/bin/sh\n";
         testing::repack(r);
         return r;
       },
       signatureInvalid("A file is not covered by the signature: Contents/MacOS/helper")},
      {"file removed after signing",
       [&] {
         auto r = release(57);
         fs::remove(r.bundle / "Contents/MacOS/mevaro-bridge");
         testing::repack(r);
         return r;
       },
       signatureInvalid("A signed file is missing: Contents/MacOS/mevaro-bridge")},
      {"older build than the running one", [&] { return release(55); },
       BridgeUpdateError::simple(Kind::notNewer)},
      {"executable replaced by a link out of the bundle",
       [&] {
         auto r = release(57);
         fs::remove(r.bundle / "Contents/MacOS/mevaro-bridge");
         // Replacing the file with a link changes what the signed list describes for that path.
         fs::create_symlink("/bin/sh", r.bundle / "Contents/MacOS/mevaro-bridge");
         testing::repack(r);
         return r;
       },
       signatureInvalid("A file differs from its signed version: Contents/MacOS/mevaro-bridge")},
      {"signed link out of the bundle",
       [&] {
         auto r = release(57);
         // The link is signed, so only the check of where links lead can refuse it.
         fs::create_symlink("../../../../etc", r.bundle / "Contents/MacOS/etc");
         signAsItIs(r.bundle);
         testing::repack(r);
         return r;
       },
       signatureInvalid("A link points outside the app: Contents/MacOS/etc")},
      {"bundle itself a link out of the image",
       [&] {
         auto r = release(57);
         const auto top = dir_.path() / "top-link";
         fs::create_directories(top);
         fs::create_symlink("/usr", top / std::string(kApplicationBundleName));
         const auto result =
             runTool("/usr/bin/mksquashfs",
                     {(top / std::string(kApplicationBundleName)).string(), r.image.string(),
                      "-noappend", "-keep-as-directory", "-quiet", "-no-progress"},
                     60s);
         EXPECT_EQ(result->status, 0) << result->error;
         // Size and sha256 are recomputed for the new image, so it passes the image checks and the
         // refusal comes from what the image holds.
         r.manifest.size = static_cast<std::int64_t>(fs::file_size(r.image));
         r.manifest.sha256 = *sha256OfFile(r.image);
         return r;
       },
       BridgeUpdateError::simple(Kind::applicationMissing)},
      {"set-user-ID executable, signed so",
       [&] {
         auto r = release(57);
         fs::permissions(r.bundle / "Contents/MacOS/mevaro-bridge", fs::perms(04755));
         signAsItIs(r.bundle);
         testing::repack(r);
         return r;
       },
       // The copy drops the bit, so the copy no longer matches what was signed.
       signatureInvalid("A file differs from its signed version: Contents/MacOS/mevaro-bridge")},
      {"world-writable folder, signed so",
       [&] {
         auto r = release(57);
         fs::permissions(r.bundle / "Contents/MacOS", fs::perms(0777));
         signAsItIs(r.bundle);
         testing::repack(r);
         return r;
       },
       // The copy drops the group and other write bits, as it drops set-ID bits.
       signatureInvalid("A file differs from its signed version: Contents/MacOS")},
      {"device node in the bundle",
       [&] {
         auto r = release(57);
         // The extra line is a mksquashfs pseudo-file definition adding a character device inside
         // the bundle.
         testing::repack(r, {"\"Mevaro CLI Bridge.app/Contents/MacOS/null\" c 666 0 0 1 3"});
         return r;
       },
       BridgeUpdateError::installFailed(
           "The app contains a device file, FIFO or socket: Contents/MacOS/null")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = c.make();
    const auto staged = stage(r);
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error(), c.expected) << failureDescription(staged.error());
    // Run after every case, so damage left by one case cannot hide behind the next.
    expectNothingChanged();
  }
}

TEST_P(StagingTest, AnImageThatOpensWithNoToolIsMountFailedWithOneLinePerAttempt) {
  auto r = release(57);
  // Eight KiB of 'x' is no image any tool can open; the manifest is recomputed so opening is the
  // first thing to fail.
  std::ofstream(r.image, std::ios::trunc) << std::string(8192, 'x');
  r.manifest.size = 8192;
  r.manifest.sha256 = *sha256OfFile(r.image);
  const auto staged = stage(r);
  ASSERT_FALSE(staged.has_value());
  const auto* error = std::get_if<BridgeUpdateError>(&staged.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, Kind::mountFailed);
  const auto lines = std::count(error->detail.begin(), error->detail.end(), '\n') + 1;
  // The mounted way records two failed attempts and the extracted way one, one line each, counted
  // as line breaks plus one.
  EXPECT_EQ(lines, GetParam() == Way::mount ? 2 : 1) << error->detail;
  expectNothingChanged();
}

TEST_P(StagingTest, TheDeepestFoldersTheReleaseToolSignsInstallAndOneLevelMoreIsRefusedByBoth) {
  // The resources land in Contents/Resources, at level 2 below the bundle's top.
  const auto resources = [&](const std::string& name, int levels) {
    auto folder = dir_.path() / name;
    for (int level = 0; level < levels; ++level) folder /= "d";
    fs::create_directories(folder);
    std::ofstream(folder / "file") << "deepest";
    return std::vector<std::string>{"--resources", (dir_.path() / name).string()};
  };
  // With Resources at level 2, deepest - 2 d folders put the file's folder at exactly level
  // deepest.
  const int deepest = BundleTally::maximumDepth;
  auto allowed =
      testing::makeRelease(dir_.path() / "deepest", 57, executable(57),
                           testing::testSigningKeyFile(), resources("allowed", deepest - 2));
  auto staged = stage(allowed);
  ASSERT_TRUE(staged.has_value()) << failureDescription(staged.error());
  discard(*staged);

  const std::string tooDeep = "The app's folders nest too deeply.";
  // One level more, and the release tool itself refuses with status 1 and the same message.
  const auto signing =
      testing::runReleaseTool(dir_.path() / "too-deep", 57, executable(57),
                              testing::testSigningKeyFile(), resources("refused", deepest - 1));
  EXPECT_EQ(signing.status, 1);
  EXPECT_NE(signing.error.find(tooDeep), std::string::npos) << signing.error;

  // The same one level more, in an image: the signed release above with one folder added.
  std::string deeper = std::string(kApplicationBundleName) + "/Contents/Resources";
  // deepest - 2 d folders under Resources, then e below them lands one level past the limit.
  for (int level = 2; level < deepest; ++level) deeper += "/d";
  // The already staged release is reused, its image repacked with one more folder.
  testing::repack(allowed, {"\"" + deeper + "/e\" d 755 0 0"});
  const auto installing = stage(allowed);
  ASSERT_FALSE(installing.has_value());
  EXPECT_EQ(installing.error(), BridgeUpdateFailure(BridgeUpdateError::installFailed(tooDeep)));
  expectNothingChanged();
}

TEST_P(StagingTest, ASparseFileBombIsRefusedBeforeAnythingOfItIsWritten) {
  // A 4 KiB image whose executable claims 2 GiB (made with mksquashfs from a file that
  // `truncate -s 2G` made). The disk here takes 64 MiB at most: writing any real part of the
  // bomb would fail with another error than the refusal.
  Release bomb;
  bomb.image = dir_.path() / "bomb.squashfs";
  fs::copy_file(fs::path(MEVARO_TEST_FIXTURES_DIR) / "update-sparse-bomb.squashfs", bomb.image);
  // The manifest of a real build-57 release keeps its other fields valid; size and sha256 are then
  // set for the bomb image so only its content is judged.
  bomb.manifest = release(57).manifest;
  bomb.manifest.size = static_cast<std::int64_t>(fs::file_size(bomb.image));
  bomb.manifest.sha256 = *sha256OfFile(bomb.image);
  Result<StagedUpdate, BridgeUpdateFailure> staged;
  {
    // 64 << 20 is 67108864 bytes; the limit ends with the block, before the assertions.
    testing::ScopedFileSizeLimit disk(64 << 20);
    staged = stage(bomb);
  }
  ASSERT_FALSE(staged.has_value());
  EXPECT_EQ(staged.error(),
            BridgeUpdateFailure(BridgeUpdateError::installFailed("The app is too large.")))
      << failureDescription(staged.error());
  expectNothingChanged();
}

TEST_P(StagingTest, TreesDeeperThanPathMaxLeaveNoWorkDirectoryBehind) {
  // Refused: an image holding, beyond its signed files, folders whose paths exceed PATH_MAX.
  // The mount copies them and the signature check refuses them; the extraction fails on them.
  auto refused = release(57);
  std::vector<std::string> pseudo;
  std::string path = std::string(kApplicationBundleName) + "/Contents";
  for (int level = 0; level < 24; ++level) {
    // Each name is the level number plus 249 d's, 250 or 251 bytes; the 24 of them with slashes
    // come to 6038 bytes beyond Contents.
    path += "/" + std::to_string(level) + std::string(249, 'd');
    pseudo.push_back("\"" + path + "\" d 755 0 0");
  }
  // A file at the bottom, its contents made by the pseudo command echo x.
  pseudo.push_back("\"" + path + "/file\" f 644 0 0 echo x");
  testing::repack(refused, pseudo);
  // Only the refusal matters here; both ways must still clean up.
  ASSERT_FALSE(stage(refused).has_value());
  expectNothingChanged();

  // Replaced: the old bundle holds such a tree; the swap puts it in the work directory.
  ASSERT_GT(testing::makeDeepTree(installedBundle_ / "Contents", 24), std::size_t{PATH_MAX});
  const auto newer = release(57);
  auto staged = stage(newer);
  ASSERT_TRUE(staged.has_value()) << failureDescription(staged.error());
  ASSERT_TRUE(BundleExchange{installed()}.exchange(*staged).has_value());
  // makeDeepTree's returned length was required to exceed PATH_MAX; after the exchange that tree
  // sits in the work directory, and discard must remove it all.
  discard(*staged);
  EXPECT_FALSE(fs::exists(staged->workDirectory));
  EXPECT_EQ(*scanBundle(installedBundle_), *scanBundle(newer.bundle));
}

// Every TEST_P runs once per way, named Mounted or Extracted.
INSTANTIATE_TEST_SUITE_P(Ways, StagingTest, ::testing::Values(Way::mount, Way::extract),
                         [](const auto& param) {
                           return param.param == Way::mount ? "Mounted" : "Extracted";
                         });

}  // namespace
}  // namespace mevaro
