#pragma once

// An advisory lock on a directory itself (flock on a descriptor of it). The finisher of an
// update holds one on the folder that keeps the old bundle for as long as it lives, so that a
// sweep of leftovers never takes that folder from under it. The kernel drops the lock with the
// last descriptor, so a finisher that was killed leaves its folder unlocked for the next sweep.

#include <filesystem>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace mevaro {

class DirectoryLock {
 public:
  // Locks `directory` (a link at its end is not followed) without waiting, then makes sure the
  // path still names the directory locked (it may have been renamed or removed meanwhile).
  // Fails with EWOULDBLOCK when another descriptor holds the lock, ENOENT when the path no
  // longer names the directory locked, or the system's error of open/flock. The descriptor
  // is closed on exec, so no program started meanwhile inherits the lock.
  [[nodiscard]] static Result<DirectoryLock, int> acquire(const std::filesystem::path& directory);

 private:
  explicit DirectoryLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace mevaro
