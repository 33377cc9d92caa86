#pragma once

// The error value for file-system failures of a run.

#include <filesystem>
#include <string_view>

#include "analysis/run_failure.h"

namespace mevaro {

// The OtherError "FileSystemError" whose description names the operation, the path and the
// system's text for `error`.
OtherError fileSystemError(std::string_view what, const std::filesystem::path& path, int error);

}  // namespace mevaro
