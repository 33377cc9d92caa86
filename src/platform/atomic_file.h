#pragma once

// Replacing a file in one step, so a reader sees either the old or the new contents, never a
// partial file, and the contents are never readable beyond `mode`, not even for a moment.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/result.h"

namespace mevaro {

// Whether the new contents must survive a crash of the system.
enum class Durability {
  // The file is synced before the rename and the directory after it: after a crash the file
  // holds the old or the new contents. For what a user keeps (settings, records).
  synced,
  // Neither is synced: running readers still see the old or the new contents, never a
  // partial file, but after a crash of the system the file may be old, new or empty. For a
  // file that describes a running process and means nothing once the system went down; a
  // sync can take milliseconds while others write to the disk.
  unsynced,
};

// Writes `bytes` into a new file ".<file name>.<UUID>" next to `file`, created exclusively
// with exactly `mode` (whatever the umask), and renames it over `file`, syncing as
// `durability` says. The directory must exist. On failure the temporary file is removed,
// `file` is as it was, and the system's error is answered.
[[nodiscard]] Result<void, std::error_code> replaceFileAtomically(
    const std::filesystem::path& file, std::string_view bytes, mode_t mode = 0600,
    Durability durability = Durability::synced);

// replaceFileAtomically() for the file `name` (one name, no slash) in the open directory
// `directory`: the file lands in that very directory whatever its path names now, and a link
// that has the name is replaced, never followed.
[[nodiscard]] Result<void, std::error_code> replaceFileAtomicallyAt(
    int directory, const std::string& name, std::string_view bytes, mode_t mode = 0600,
    Durability durability = Durability::synced);

}  // namespace mevaro
