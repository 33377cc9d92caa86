#pragma once

// Directories only their owner may enter. Every folder the bridge makes for itself (work
// directories, the folder of bridge.json, the defaults' and the autostart folder) is made
// here, exactly 0700 whatever the umask, so no other local user can list, add or replace
// what the bridge keeps there.

#include <filesystem>
#include <system_error>

#include "platform/result.h"
#include "platform/unique_fd.h"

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

// Whether `directory` itself (a link to one does not count) is a directory of the effective
// user that only its owner may use (mode 0700). Looks only; creates and changes nothing.
bool isPrivateDirectory(const std::filesystem::path& directory);

// securePrivateDirectory() for a folder the bridge then works in through the answered
// descriptor (openat() and friends) rather than by name: its last name is never followed
// when it is a link (ELOOP or ENOTDIR), so what was checked is what is used even if names
// are swapped later. Parents are made as createPrivateDirectories() makes them.
[[nodiscard]] Result<UniqueFd, PrivateDirectoryError> openPrivateDirectory(
    const std::filesystem::path& directory);

// openPrivateDirectory() for `relative` (one or more names, no "..") below the open private
// directory `parent`: each level is made 0700 when missing, opened without following a link,
// and must belong to the effective user. Errors name `relative` as the directory.
[[nodiscard]] Result<UniqueFd, PrivateDirectoryError> openPrivateDirectoryAt(
    int parent, const std::filesystem::path& relative);

// The existing `directory`, opened without following a link at its last name, when it belongs
// to the effective user (else ownedByAnotherUser). Creates and changes nothing.
[[nodiscard]] Result<UniqueFd, PrivateDirectoryError> openOwnDirectory(
    const std::filesystem::path& directory);

}  // namespace mevaro
