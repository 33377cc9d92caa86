#pragma once

// Replacing a file in one step, so a reader sees either the old or the new contents, never a
// partial file, and the contents are never readable beyond `mode`, not even for a moment.

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/result.h"

namespace mevaro {

// Writes `bytes` into a new file ".<file name>.<UUID>" next to `file`, created exclusively
// with exactly `mode` (whatever the umask), syncs it and renames it over `file`; then syncs
// the directory. The directory must exist. On failure the temporary file is removed, `file`
// is as it was, and the system's error is answered.
[[nodiscard]] Result<void, std::error_code> replaceFileAtomically(const std::filesystem::path& file,
                                                                  std::string_view bytes,
                                                                  mode_t mode = 0600);

}  // namespace mevaro
