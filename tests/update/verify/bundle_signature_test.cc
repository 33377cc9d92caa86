// The release side of the signature: what signBundle refuses to sign because no installation
// would accept it.

#include "update/verify/bundle_signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.h"
#include "update/bundle/application_bundle.h"
#include "update/update_release_fixture.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;

// Each case builds a fresh bundle holding one file or folder with the given mode and tries to sign
// it. Setuid, setgid and sticky bits, and write access for group or others, are refused with an
// error that starts with the mode in four octal digits and the relative path. 0755 and 0700 are
// signed.
TEST(BundleSignatureTest, SigningRefusesModeBitsTheCopyWouldDrop) {
  const struct {
    const char* path;  // made a folder when it ends in "/"
    mode_t mode;
    const char* expected;  // nothing when the bundle is signed
  } cases[] = {
      {"Contents/MacOS/tool", 0755, nullptr},
      {"Contents/Resources/", 0700, nullptr},
      {"Contents/MacOS/tool", 04755, "mode 4755 on Contents/MacOS/tool"},
      {"Contents/MacOS/tool", 02755, "mode 2755 on Contents/MacOS/tool"},
      {"Contents/Resources/", 01755, "mode 1755 on Contents/Resources"},
      {"Contents/MacOS/tool", 0775, "mode 0775 on Contents/MacOS/tool"},
      {"Contents/MacOS/tool", 0757, "mode 0757 on Contents/MacOS/tool"},
      {"Contents/Resources/", 0777, "mode 0777 on Contents/Resources"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.mode));
    testing::TempDir dir;
    const auto bundle = dir.path() / std::string(kApplicationBundleName);
    fs::create_directories(bundle / "Contents/MacOS");
    const auto entry = bundle / c.path;
    // The folder's path in the expected error carries no trailing slash.
    if (std::string_view(c.path).ends_with('/')) {
      fs::create_directories(entry);
    } else {
      std::ofstream(entry) << "#!/bin/sh\n";
    }
    // chmod sets the exact bits, setuid included, that creating the entry under the umask would
    // not give.
    ASSERT_EQ(::chmod(entry.c_str(), c.mode), 0);
    const auto signature = signBundle(bundle, testing::testSigningKey(), kBridgeBundleIdentifier,
                                      kCodeSigningTeamIdentifier);
    if (c.expected == nullptr) {
      EXPECT_TRUE(signature.has_value()) << signature.error();
    } else {
      ASSERT_FALSE(signature.has_value());
      // rfind at position 0 checks only that the error begins with the expected text, so further
      // words after it are allowed.
      EXPECT_EQ(signature.error().rfind(c.expected, 0), 0u) << signature.error();
    }
  }
}

}  // namespace
}  // namespace mevaro
