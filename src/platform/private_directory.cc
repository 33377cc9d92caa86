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
Result<void, PrivateDirectoryError> makeOwnerOnlyAt(int at, const std::filesystem::path& name,
                                                    const std::filesystem::path& reported) {
  if (::mkdirat(at, name.c_str(), kOwnerOnly) != 0) {
    return makeUnexpected(systemError(reported, errno));
  }
  struct stat made {};
  if (::fstatat(at, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(made.st_mode) &&
      (made.st_mode & 07777) == kOwnerOnly) {
    return {};
  }
  if (::fchmodat(at, name.c_str(), kOwnerOnly, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    ::unlinkat(at, name.c_str(), AT_REMOVEDIR);  // still empty: nothing half-made stays behind
    return makeUnexpected(systemError(reported, error));
  }
  return {};
}

Result<void, PrivateDirectoryError> makeOwnerOnly(const std::filesystem::path& directory) {
  return makeOwnerOnlyAt(AT_FDCWD, directory, directory);
}

// The rule for a directory opened as `fd`: it belongs to the effective user, and no one else
// may use it. A directory of someone else is left alone.
Result<void, PrivateDirectoryError> secureOpenDirectory(int fd,
                                                        const std::filesystem::path& directory) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return makeUnexpected(systemError(directory, errno));
  if (info.st_uid != ::geteuid()) {
    return makeUnexpected(
        PrivateDirectoryError{PrivateDirectoryError::Kind::ownedByAnotherUser, {}, directory});
  }
  if ((info.st_mode & 07777) != kOwnerOnly && ::fchmod(fd, kOwnerOnly) != 0) {
    return makeUnexpected(systemError(directory, errno));
  }
  return {};
}

constexpr int kDirectoryNoLink = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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
  return secureOpenDirectory(fd.get(), directory);
}

bool isPrivateDirectory(const std::filesystem::path& directory) {
  struct stat info {};
  return ::lstat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::geteuid() && (info.st_mode & 07777) == kOwnerOnly;
}

Result<UniqueFd, PrivateDirectoryError> openPrivateDirectory(
    const std::filesystem::path& directory) {
  if (auto created = createPrivateDirectories(directory); !created) {
    return makeUnexpected(created.error());
  }
  UniqueFd fd(::open(directory.c_str(), kDirectoryNoLink));
  if (!fd) return makeUnexpected(systemError(directory, errno));
  if (auto secured = secureOpenDirectory(fd.get(), directory); !secured) {
    return makeUnexpected(secured.error());
  }
  return fd;
}

Result<UniqueFd, PrivateDirectoryError> openPrivateDirectoryAt(
    int parent, const std::filesystem::path& relative) {
  UniqueFd current;
  int at = parent;
  for (const auto& name : relative) {
    if (name.empty() || name == ".") continue;
    if (name == ".." || name == "/") return makeUnexpected(systemError(relative, EINVAL));
    // Made 0700 before it is opened (under a tight umask the owner could not open it
    // otherwise); one that exists already is judged once open.
    if (auto made = makeOwnerOnlyAt(at, name, relative);
        !made && made.error().code != std::errc::file_exists) {
      return makeUnexpected(made.error());
    }
    UniqueFd next(::openat(at, name.c_str(), kDirectoryNoLink));
    if (!next) return makeUnexpected(systemError(relative, errno));
    if (auto secured = secureOpenDirectory(next.get(), relative); !secured) {
      return makeUnexpected(secured.error());
    }
    current = std::move(next);
    at = current.get();
  }
  if (!current) return makeUnexpected(systemError(relative, EINVAL));
  return current;
}

Result<UniqueFd, PrivateDirectoryError> openOwnDirectory(const std::filesystem::path& directory) {
  UniqueFd fd(::open(directory.c_str(), kDirectoryNoLink));
  if (!fd) return makeUnexpected(systemError(directory, errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return makeUnexpected(systemError(directory, errno));
  if (info.st_uid != ::geteuid()) {
    return makeUnexpected(
        PrivateDirectoryError{PrivateDirectoryError::Kind::ownedByAnotherUser, {}, directory});
  }
  return fd;
}

}  // namespace mevaro
