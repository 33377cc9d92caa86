#include "platform/private_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/unique_fd.h"

namespace mevaro {

namespace {

constexpr mode_t kOwnerOnly = 0700;

PrivateDirectoryError systemError(const std::filesystem::path& directory, int error) {
  return {PrivateDirectoryError::Kind::systemError, std::error_code(error, std::system_category()),
          directory};
}

// mkdir() applies the umask, which can only take bits away from 0700; setting the mode
// afterwards gives the owner back what the umask took. The new directory is never a link,
// and AT_SYMLINK_NOFOLLOW keeps it that way should the name be swapped meanwhile. Under the
// usual umask nothing was taken, and one look saves the change (which the C library
// emulates in four system calls).
Result<void, PrivateDirectoryError> makeOwnerOnly(const std::filesystem::path& directory) {
  if (::mkdir(directory.c_str(), kOwnerOnly) != 0) {
    return makeUnexpected(systemError(directory, errno));
  }
  struct stat made {};
  if (::fstatat(AT_FDCWD, directory.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(made.st_mode) && (made.st_mode & 07777) == kOwnerOnly) {
    return {};
  }
  if (::fchmodat(AT_FDCWD, directory.c_str(), kOwnerOnly, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    ::rmdir(directory.c_str());  // still empty: nothing half-made stays behind
    return makeUnexpected(systemError(directory, error));
  }
  return {};
}

}  // namespace

Result<void, PrivateDirectoryError> createPrivateDirectory(const std::filesystem::path& directory) {
  return makeOwnerOnly(directory);
}

Result<void, PrivateDirectoryError> createPrivateDirectories(
    const std::filesystem::path& directory) {
  // Walk up to the nearest directory that exists, then create the missing ones top down.
  std::filesystem::path start = directory.lexically_normal();
  if (!start.has_filename()) start = start.parent_path();  // "a/b/" is "a/b"
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = start;; at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return makeUnexpected(systemError(at, ENOTDIR));
      break;
    }
    if (errno != ENOENT) return makeUnexpected(systemError(at, errno));
    missing.push_back(at);
    // A relative path ends at the working directory, which exists.
    if (at.parent_path().empty() || at.parent_path() == at) break;
  }
  std::reverse(missing.begin(), missing.end());
  for (const auto& path : missing) {
    auto made = makeOwnerOnly(path);
    // Someone made it meanwhile: what matters is that a directory is there.
    if (!made && made.error().code == std::errc::file_exists) {
      struct stat info {};
      if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    }
    if (!made) return made;
  }
  return {};
}

Result<void, PrivateDirectoryError> securePrivateDirectory(const std::filesystem::path& directory) {
  if (auto created = createPrivateDirectories(directory); !created) return created;
  // Judged and changed through one open descriptor, so the directory checked is the one
  // changed even if the name is replaced meanwhile.
  const UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return makeUnexpected(systemError(directory, errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return makeUnexpected(systemError(directory, errno));
  if (info.st_uid != ::geteuid()) {
    return makeUnexpected(
        PrivateDirectoryError{PrivateDirectoryError::Kind::ownedByAnotherUser, {}, directory});
  }
  if ((info.st_mode & 07777) != kOwnerOnly && ::fchmod(fd.get(), kOwnerOnly) != 0) {
    return makeUnexpected(systemError(directory, errno));
  }
  return {};
}

}  // namespace mevaro
