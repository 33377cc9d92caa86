#pragma once

// The names in a directory that is already open, for code that walks a tree through
// descriptors (and so never follows a path a link could redirect).

#include <dirent.h>

#include <optional>
#include <string>
#include <vector>

namespace mevaro {

// Every name in `directory` except "." and "..", in the order the file system gives them;
// nothing when reading fails (errno tells why). Reads from the directory's current position.
std::optional<std::vector<std::string>> readDirectoryNames(DIR* directory);

}  // namespace mevaro
