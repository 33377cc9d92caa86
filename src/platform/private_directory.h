#pragma once

// Directories only their owner may enter. Every folder the bridge makes for itself (work
// directories, the folder of bridge.json, the defaults' and the autostart folder) is made
// here, exactly 0700 whatever the umask, so no other local user can list, add or replace
// what the bridge keeps there.

#include <filesystem>
#include <system_error>

#include "platform/result.h"

namespace mevaro {

struct PrivateDirectoryError {
  enum class Kind {
    systemError,         // `code` says why
    ownedByAnotherUser,  // the directory exists and belongs to someone else
  };
  Kind kind = Kind::systemError;
  std::error_code code;             // systemError only
  std::filesystem::path directory;  // the directory that failed

  friend bool operator==(const PrivateDirectoryError&, const PrivateDirectoryError&) = default;
};

// Creates the new directory `directory` with mode 0700; its parent must exist. An existing
// name (EEXIST, links included) is an error, so a success is always a fresh, empty directory
// no one else has touched.
[[nodiscard]] Result<void, PrivateDirectoryError> createPrivateDirectory(
    const std::filesystem::path& directory);

// Creates `directory` and each missing parent with mode 0700. Directories that exist already
// are left as they are; a name that exists but is not a directory fails with ENOTDIR.
[[nodiscard]] Result<void, PrivateDirectoryError> createPrivateDirectories(
    const std::filesystem::path& directory);

// For a directory that holds secrets: createPrivateDirectories(), then the directory itself
// (a link to a directory is judged by its target) must belong to the effective user. One that
// belongs to someone else fails with ownedByAnotherUser and is left alone; one of the user's
// that the group or others may use is made 0700.
[[nodiscard]] Result<void, PrivateDirectoryError> securePrivateDirectory(
    const std::filesystem::path& directory);

}  // namespace mevaro
