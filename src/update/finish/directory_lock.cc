/*
 * Opens a directory without following a final link and locks it exclusively without waiting. It
 * then checks that the path still names the same device and inode before wrapping the descriptor.
 */
#include "update/finish/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace mevaro {

Result<DirectoryLock, int> DirectoryLock::acquire(const std::filesystem::path& directory) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return makeUnexpected(errno);
  // Only an interrupting signal retries; a lock held elsewhere fails at once with EWOULDBLOCK.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return makeUnexpected(errno);
  }
  struct stat locked {};
  struct stat named {};
  if (::fstat(fd.get(), &locked) != 0) return makeUnexpected(errno);
  if (::lstat(directory.c_str(), &named) != 0 || named.st_dev != locked.st_dev ||
      named.st_ino != locked.st_ino) {
    return makeUnexpected(ENOENT);
  }
  return DirectoryLock(std::move(fd));
}

}  // namespace mevaro
