#pragma once

// A run's own directory: made owner-only in the temporary directory and removed with
// everything in it when the object goes, however the run ends. Move-only.

#include <filesystem>
#include <string_view>

#include "platform/private_directory.h"
#include "platform/result.h"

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
  explicit WorkDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  void remove() noexcept;
  std::filesystem::path path_;
};

}  // namespace mevaro
