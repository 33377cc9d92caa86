#pragma once

// The private work directories that analyses ("Mevaro-AI-…") and local commands
// ("Mevaro-Local-…") make in the user's temporary directory and must always remove.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace mevaro::testing {

inline std::vector<std::filesystem::path> workDirectoriesLeft() {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(paths::temporaryDirectory())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("Mevaro-AI-") || name.starts_with("Mevaro-Local-")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

}  // namespace mevaro::testing
