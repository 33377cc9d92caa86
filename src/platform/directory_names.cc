#include "platform/directory_names.h"

#include <cerrno>
#include <string_view>

namespace mevaro {

std::optional<std::vector<std::string>> readDirectoryNames(DIR* directory) {
  std::vector<std::string> names;
  // readdir() answers null both at the end and on failure; only errno tells them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) return std::nullopt;
  return names;
}

}  // namespace mevaro
