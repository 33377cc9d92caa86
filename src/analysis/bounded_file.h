#pragma once

// Reading files that another program wrote, without trusting their size or kind, and the
// error value for file-system failures.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "analysis/run_failure.h"
#include "platform/result.h"

namespace mevaro {

// Reads `path` from its beginning up to `limit` bytes; a longer file yields its first
// `limit` bytes, so a caller that passes its own ceiling + 1 can tell an oversized file
// apart without holding it. Symbolic links are followed. The file is opened non-blocking,
// so a FIFO without a writer reads as empty instead of blocking. Failure: the errno value
// of the failing open or read.
[[nodiscard]] Result<std::string, int> readAtMost(const std::filesystem::path& path,
                                                  std::size_t limit);

// The OtherError "FileSystemError" whose description names the operation, the path and the
// system's text for `error`.
OtherError fileSystemError(std::string_view what, const std::filesystem::path& path, int error);

}  // namespace mevaro
