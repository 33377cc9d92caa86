#pragma once

// A tree whose paths are longer than PATH_MAX, the way a hostile image or a user's own folder
// can hold one: made through descriptors, since no path call can reach its lower levels.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/unique_fd.h"

namespace mevaro::testing {

// Makes `levels` nested folders of `nameLength`-character names below the existing directory
// `root`, each with a small file in it, and a read-only folder holding a file at the bottom.
// Returns the length of the deepest path, so a test can show it exceeds PATH_MAX.
inline std::size_t makeDeepTree(const std::filesystem::path& root, int levels,
                                std::size_t nameLength = 250) {
  UniqueFd current(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::size_t length = root.string().size();
  for (int level = 0; level < levels && current; ++level) {
    const std::string name = std::to_string(level) + std::string(nameLength - 1, 'd');
    ::mkdirat(current.get(), name.c_str(), 0755);
    UniqueFd(::openat(current.get(), "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    current.reset(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    length += 1 + name.size();
  }
  ::mkdirat(current.get(), "locked", 0755);
  UniqueFd(::openat(current.get(), "locked/file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ::fchmodat(current.get(), "locked", 0500, 0);
  return length + std::string("/locked/file").size();
}

}  // namespace mevaro::testing
