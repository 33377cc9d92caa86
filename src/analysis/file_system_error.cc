/*
 * Builds the "FileSystemError" value from an operation, a path and an errno.
 */
#include "analysis/file_system_error.h"

#include <system_error>

namespace mevaro {

OtherError fileSystemError(std::string_view what, const std::filesystem::path& path, int error) {
  // For example, ("open", "/tmp/x", ENOENT) gives "open /tmp/x: No such file or directory".
  return OtherError{"FileSystemError",
                    std::string(what) + " " + path.string() + ": " +
                        std::error_code(error, std::generic_category()).message()};
}

}  // namespace mevaro
