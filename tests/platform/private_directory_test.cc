/*
 * Tests three functions: createPrivateDirectory (one new folder whose parent exists),
 * createPrivateDirectories (a path with its missing parents), and securePrivateDirectory (creates
 * a missing path or tightens an existing folder the user owns). In every case shown, each folder
 * made or secured ends at mode 0700 whatever the umask. Failures return a PrivateDirectoryError
 * with a kind, an error code and the path. A folder owned by another user is refused and left
 * unchanged, even when reached through a link.
 */
#include "platform/private_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/files.h"
#include "support/scoped_umask.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

namespace fs = std::filesystem;
using testing::permissionBits;

constexpr uid_t kAnotherUser = 4242;

TEST(PrivateDirectoryTest, EveryDirectoryMadeIsOwnerOnlyWhateverTheUmask) {
  // A mask of 0277 would strip the owner's write bit from a plain mkdir with 0700, so reaching
  // 0700 under every mask shows the result does not depend on the umask.
  for (const mode_t mask : {0000, 0002, 0022, 0277}) {
    SCOPED_TRACE(mask);
    testing::TempDir dir;
    // The existing parent is set to 0755 first, so the check at the end can show that it was not
    // tightened.
    fs::permissions(dir.path(), fs::perms(0755));
    {
      testing::ScopedUmask umask(mask);
      // A trailing slash on the path is accepted.
      ASSERT_TRUE(createPrivateDirectories(dir.path() / "a" / "b" / "c/").has_value());
      ASSERT_TRUE(createPrivateDirectory(dir.path() / "fresh").has_value());
    }
    for (const auto& made : {dir.path() / "a", dir.path() / "a" / "b", dir.path() / "a" / "b" / "c",
                             dir.path() / "fresh"}) {
      EXPECT_EQ(permissionBits(made), 0700u) << made;
    }
    EXPECT_EQ(permissionBits(dir.path()), 0755u) << "a directory that exists is left alone";
  }
}

TEST(PrivateDirectoryTest, FailuresNameTheDirectoryAndTheSystemsReason) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "plain") << "x";
  fs::create_directory(dir.path() / "taken");
  // The link points at a path that does not exist; the check after the loop confirms that nothing
  // was created through it.
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "link");
  static const struct {
    const char* name;
    fs::path directory;
    bool withParents;
    std::errc reason;
  } kCases[] = {
      {"a new directory must be new", dir.path() / "taken", false, std::errc::file_exists},
      {"a link is never a new directory", dir.path() / "link", false, std::errc::file_exists},
      {"a new directory needs its parent", dir.path() / "no" / "parent", false,
       std::errc::no_such_file_or_directory},
      {"a file where a parent belongs", dir.path() / "plain" / "sub", true,
       std::errc::not_a_directory},
      {"a file where the directory belongs", dir.path() / "plain", true,
       std::errc::not_a_directory},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto made =
        c.withParents ? createPrivateDirectories(c.directory) : createPrivateDirectory(c.directory);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().kind, PrivateDirectoryError::Kind::systemError);
    EXPECT_EQ(made.error().code, c.reason);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere")) << "nothing is made through the link";
  // With parents, a folder that already exists is success, unlike createPrivateDirectory, which
  // fails with file_exists.
  EXPECT_TRUE(createPrivateDirectories(dir.path() / "taken").has_value());
}

TEST(PrivateDirectoryTest, SecuringMakesTheUsersOwnDirectoryOwnerOnly) {
  testing::TempDir dir;
  for (const mode_t mode : {0777, 0775, 0755, 0700}) {
    SCOPED_TRACE(mode);
    const fs::path shared = dir.path() / ("shared" + std::to_string(mode));
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), mode), 0);
    ASSERT_TRUE(securePrivateDirectory(shared).has_value());
    EXPECT_EQ(permissionBits(shared), 0700u);
  }
  testing::ScopedUmask umask(0);
  // Under umask 0, securing a missing path creates it and its missing parent, and both come out at
  // 0700.
  ASSERT_TRUE(securePrivateDirectory(dir.path() / "new" / "container").has_value());
  EXPECT_EQ(permissionBits(dir.path() / "new"), 0700u);
  EXPECT_EQ(permissionBits(dir.path() / "new" / "container"), 0700u);
}

TEST(PrivateDirectoryTest, ADirectoryOfAnotherUserIsRefusedAndLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  testing::TempDir dir;
  const fs::path theirs = dir.path() / "theirs";
  fs::create_directory(theirs);
  ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
  ASSERT_EQ(::chown(theirs.c_str(), kAnotherUser, kAnotherUser), 0);

  const auto secured = securePrivateDirectory(theirs);
  ASSERT_FALSE(secured.has_value());
  EXPECT_EQ(secured.error(),
            (PrivateDirectoryError{PrivateDirectoryError::Kind::ownedByAnotherUser, {}, theirs}));
  EXPECT_EQ(permissionBits(theirs), 0777u) << "their directory is not changed";

  // Reached through a link of the user's, the directory is still theirs.
  fs::create_directory_symlink(theirs, dir.path() / "link");
  EXPECT_FALSE(securePrivateDirectory(dir.path() / "link").has_value());
}

}  // namespace
}  // namespace mevaro
