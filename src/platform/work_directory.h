#pragma once

// A run's own directory: made owner-only in the temporary directory and removed with
// everything in it when the object goes, however the run ends. Move-only.
//
// The object keeps a descriptor of the directory while it exists and hands it to closeLater()
// once the directory is removed: its name is gone at once, and the file system frees its
// storage (which may wait on the disk) off the run's path (see deferred_close.h).

#include <filesystem>
#include <string_view>

#include "platform/private_directory.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace mevaro {

class WorkDirectory {
 public:
  // Creates paths::temporaryDirectory() / (`prefix` + a new upper-case UUID) with
  // createPrivateDirectory(): always fresh and empty, mode 0700. Failure: the system's error
  // and the path tried; nothing is left behind.
  [[nodiscard]] static Result<WorkDirectory, PrivateDirectoryError> create(std::string_view prefix);

  // Removes the directory and its contents; a failure to remove has nowhere useful to go and
  // is ignored.
  ~WorkDirectory();
  WorkDirectory(WorkDirectory&& other) noexcept;
  WorkDirectory& operator=(WorkDirectory&& other) noexcept;
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  WorkDirectory(std::filesystem::path path, UniqueFd held)
      : path_(std::move(path)), held_(std::move(held)) {}
  void remove() noexcept;
  std::filesystem::path path_;
  UniqueFd held_;  // the directory itself; none when it could not be opened
};

}  // namespace mevaro
