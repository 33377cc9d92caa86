/*
 * Tests the image_file helpers without any network. imageLocation joins the build-named file onto
 * a directory. checkImage compares a measured size and digest with a manifest, judging the size
 * first. sha256OfFile hashes a file in reads and returns the system's error for a missing file.
 * The manifest here uses build 57, so every expected name carries 57.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "update/download/image_file.h"
#include "update/download/sha256_hasher.h"
#include "update/https/update_host.h"
#include "update/update_printers.h"

namespace mevaro {
namespace {

using Kind = BridgeUpdateError::Kind;

// SHA-256 of "abc".
const char kAbcDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Only the size and the digest vary between cases; the URL is on the update host.
BridgeUpdateManifest manifest(std::int64_t size, std::string digest) {
  BridgeUpdateManifest m;
  m.version = "1.1";
  m.build = 57;
  m.minimumSystemVersion = "2.36";
  m.url = *WebURL::parse("https://" + std::string(updateHost()) + "/i");
  m.sha256 = std::move(digest);
  m.size = size;
  return m;
}

// Binary mode writes the bytes unchanged.
void write(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST(ImageFileTest, ImageLocationLiesDirectlyInTheDirectory) {
  const struct {
    const char* directory;
    const char* expected;
  } kCases[] = {
      {"/w/work", "/w/work/MevaroCLIBridge-57.squashfs"},
      {"/w/work/", "/w/work/MevaroCLIBridge-57.squashfs"},
      {"/w/./work/x/..", "/w/work/MevaroCLIBridge-57.squashfs"},
      {"work", "work/MevaroCLIBridge-57.squashfs"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.directory);
    const auto location = imageLocation(manifest(3, kAbcDigest), c.directory);
    ASSERT_TRUE(location.has_value());
    // lexically_normal makes "work/", "./" and "x/.." compare equal to the plain join. A relative
    // directory stays relative.
    EXPECT_EQ(location->lexically_normal(), c.expected);
  }
}

TEST(ImageFileTest, SizeThenDigestDecide) {
  std::string upper = kAbcDigest;
  // toupper needs a value representable as unsigned char, hence the cast.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    const char* name;
    std::int64_t size;
    std::string digest;
    std::optional<Kind> expected;
  } kCases[] = {
      {"matches", 3, kAbcDigest, std::nullopt},
      {"matches an upper-case digest", 3, upper, std::nullopt},
      {"one byte short", 4, kAbcDigest, Kind::sizeMismatch},
      {"one byte over", 2, kAbcDigest, Kind::sizeMismatch},
      {"size first", 2, std::string(64, '0'), Kind::sizeMismatch},
      {"digest differs", 3, std::string(64, '0'), Kind::checksumMismatch},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The measured side is always 3 bytes with the digest of "abc"; only the manifest changes.
    // "Size first" has both fields wrong and must report the size.
    const auto checked = checkImage(3, kAbcDigest, manifest(c.size, c.digest));
    if (!c.expected) {
      EXPECT_TRUE(checked.has_value());
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), BridgeUpdateError::simple(*c.expected));
    }
  }
  // An unknown size (-1) is no size a manifest announces.
  EXPECT_EQ(checkImage(-1, kAbcDigest, manifest(3, kAbcDigest)).error(),
            BridgeUpdateError::simple(Kind::sizeMismatch));
}

TEST(ImageFileTest, DigestOfFilesAcrossTheReadSize) {
  testing::TempDir dir;
  const auto file = dir.path() / "image";
  // An empty file still has a digest, the digest of zero bytes.
  write(file, "");
  EXPECT_EQ(sha256OfFile(file), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // One byte beyond a whole read: SHA-256 of 1 MiB + 1 of "a".
  write(file, std::string((1 << 20) + 1, 'a'));
  EXPECT_EQ(sha256OfFile(file), "4a3f0c0c213adea174f9a3d4c13177315b588bdb2e9c1012d3d0bf0453ca0f6a");

  // A missing file gives the system's no_such_file_or_directory rather than a digest.
  const auto missing = sha256OfFile(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::make_error_code(std::errc::no_such_file_or_directory));
}

}  // namespace
}  // namespace mevaro
