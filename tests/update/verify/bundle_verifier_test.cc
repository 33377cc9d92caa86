// Verification of a copied bundle, on bundles mevaro-bundle signs, changed after signing
// where a case needs it. Staging tests prove the same checks through real images.

#include <gtest/gtest.h>

#include <fstream>

#include "support/files.h"
#include "support/temp_dir.h"
#include "update/bundle/property_list.h"
#include "update/update_printers.h"
#include "update/update_release_fixture.h"
#include "update/verify/bundle_file_list.h"
#include "update/verify/bundle_signature.h"
#include "update/verify/bundle_verifier.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;
using Kind = BridgeUpdateError::Kind;

// The error of a verification, nothing when it passed.
std::optional<BridgeUpdateError> failureOf(const Result<void, BridgeUpdateError>& verdict) {
  if (verdict) return std::nullopt;
  return verdict.error();
}

// Every test gets a fresh temporary folder in which SetUp has release 57 built and signed by
// mevaro-bundle; tests change that bundle after signing.
class VerificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    release_ = testing::makeRelease(
        dir_.path() / "release", 57,
        testing::writeReleaseExecutable(dir_.path(), 57, dir_.path() / "marker"));
  }

  // The installed side that the release is judged against: build 56 by default, so release 57
  // counts as newer, with the public half of the test signing key.
  BundleVerifier verifier(std::int64_t currentBuild = 56) const {
    BundleVerifier verifier;
    verifier.installed.bundleIdentifier = std::string(kBridgeBundleIdentifier);
    verifier.installed.build = currentBuild;
    verifier.installed.signingKey = testing::testPublicKey();
    return verifier;
  }

  // Rewrites the Info.plist and signs the bundle again, as a developer-signed but wrong
  // release would be.
  void resignWithInfo(const std::map<std::string, std::string>& info) {
    std::ofstream(release_.bundle / "Contents/Info.plist", std::ios::trunc)
        << xmlPropertyList(info);
    // Signing again lets the rewritten Info.plist pass the signature check, so the failure comes
    // from the identifier or build check instead.
    ASSERT_TRUE(signBundle(release_.bundle, testing::testSigningKey(), kBridgeBundleIdentifier,
                           kCodeSigningTeamIdentifier));
  }

  testing::TempDir dir_;
  testing::Release release_;
};

TEST_F(VerificationTest, AcceptsTheSignedNewerRelease) {
  EXPECT_TRUE(verifier().verify(release_.bundle, release_.manifest).has_value());
}

// mevaro-bundle picks up the tray module lying beside the executable and places it in
// Contents/MacOS of the signed bundle.
TEST_F(VerificationTest, TheTrayModuleBesideTheExecutableTravelsInTheSignedBundle) {
  const auto build = dir_.path() / "build";
  fs::create_directories(build);
  const auto executable = testing::writeReleaseExecutable(build, 58, dir_.path() / "marker");
  std::ofstream(build / std::string(kTrayModuleName)) << "module";
  const auto release = testing::makeRelease(dir_.path() / "with-module", 58, executable);
  const auto module = release.bundle / "Contents/MacOS" / std::string(kTrayModuleName);
  EXPECT_EQ(testing::readFile(module), "module");
  EXPECT_TRUE(verifier().verify(release.bundle, release.manifest).has_value());
  // Signed like every other file: a changed module fails the verification.
  std::ofstream(module, std::ios::trunc) << "changed";
  EXPECT_EQ(failureOf(verifier().verify(release.bundle, release.manifest)),
            BridgeUpdateError::signatureInvalid(
                "A file differs from its signed version: Contents/MacOS/mevaro-bridge-tray.so"));
}

// The manifest still names build 57. A CFBundleVersion of 58, a non-numeric one or none gives
// buildMismatch, and a missing or different identifier gives wrongBundle.
TEST_F(VerificationTest, RefusesWhatIsNotThePublishedNewerRelease) {
  const auto id = std::string(kBridgeBundleIdentifier);
  const struct {
    const char* name;
    std::map<std::string, std::string> info;
    Kind expected;
  } cases[] = {
      {"other identifier",
       {{"CFBundleIdentifier", "org.example.other"}, {"CFBundleVersion", "57"}},
       Kind::wrongBundle},
      {"no identifier", {{"CFBundleVersion", "57"}}, Kind::wrongBundle},
      {"other build", {{"CFBundleIdentifier", id}, {"CFBundleVersion", "58"}}, Kind::buildMismatch},
      {"build not a number",
       {{"CFBundleIdentifier", id}, {"CFBundleVersion", "57a"}},
       Kind::buildMismatch},
      {"no build", {{"CFBundleIdentifier", id}}, Kind::buildMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resignWithInfo(c.info);
    EXPECT_EQ(failureOf(verifier().verify(release_.bundle, release_.manifest)),
              (BridgeUpdateError::simple(c.expected)));
  }
}

// Equal builds are refused: with 57 installed, release 57 gives notNewer.
TEST_F(VerificationTest, ABuildAlreadyRunningIsNotNewer) {
  EXPECT_EQ(failureOf(verifier(57).verify(release_.bundle, release_.manifest)),
            (BridgeUpdateError::simple(Kind::notNewer)));
}

TEST_F(VerificationTest, SignatureFailuresComeBeforeEverythingElse) {
  const auto signatureInvalid = [](const std::string& detail) {
    return BridgeUpdateError::signatureInvalid(detail);
  };
  // An installed identifier that differs from the signed one already fails at the signature step.
  auto other = verifier();
  other.installed.bundleIdentifier = "org.example.other";
  EXPECT_EQ(failureOf(other.verify(release_.bundle, release_.manifest)),
            signatureInvalid("The app is signed for another app or developer."));

  // One byte of a signed file changed; a running build that would also refuse it does not
  // decide, the signature does.
  std::ofstream(release_.bundle / "Contents/MacOS/mevaro-bridge", std::ios::app) << " ";
  // Installed build 99 would refuse release 57 as not newer, yet the error reported is the changed
  // file's signature error.
  EXPECT_EQ(
      failureOf(verifier(99).verify(release_.bundle, release_.manifest)),
      signatureInvalid("A file differs from its signed version: Contents/MacOS/mevaro-bridge"));

  // Without the list's signature file, the bundle counts as carrying no signature at all.
  fs::remove(release_.bundle / std::string(kFileListSignaturePath));
  EXPECT_EQ(failureOf(verifier().verify(release_.bundle, release_.manifest)),
            signatureInvalid("The app carries no signature."));
}

// With no installed signing key, verification fails as installFailed rather than signatureInvalid.
TEST_F(VerificationTest, ABuildWithoutAKeyInstallsNothing) {
  auto keyless = verifier();
  keyless.installed.signingKey.reset();
  EXPECT_EQ(failureOf(keyless.verify(release_.bundle, release_.manifest)),
            (BridgeUpdateError::installFailed(
                "This build has no key to check the signature of updates.")));
}

}  // namespace
}  // namespace mevaro
