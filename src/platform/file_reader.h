#pragma once

// Reading a whole file, or its beginning, without trusting its size or kind: the one reader
// for files another program (or the user) may have written.

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "platform/result.h"

namespace mevaro {

// Reads `path` from its beginning up to `limit` bytes; a longer file yields its first
// `limit` bytes, so a caller that passes its own ceiling + 1 can tell an oversized file apart
// without holding it. Symbolic links are followed. The file is opened non-blocking, so a FIFO
// without a writer reads as empty instead of blocking. Failure: the system's error of the
// failing open or read (ENOENT for a missing file). Any thread.
[[nodiscard]] Result<std::string, std::error_code> readFileAtMost(
    const std::filesystem::path& path, std::size_t limit = std::numeric_limits<std::size_t>::max());

// readFileAtMost() for a file that must be a regular file named without links: a link fails
// with ELOOP, anything but a regular file with EINVAL.
[[nodiscard]] Result<std::string, std::error_code> readRegularFileAtMost(
    const std::filesystem::path& path, std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace mevaro
