#pragma once

// The environment a run's program starts with: the bridge's own, with folders put in front
// of its PATH. Nothing else of it changes.

#include <filesystem>
#include <string>
#include <vector>

namespace mevaro {

class ProgramEnvironment {
 public:
  // `base`: a null-terminated list of NAME=value entries (the bridge's `environ`); it is
  // copied. `front`: folders that come before PATH's entries, in order; a folder that holds
  // ':' cannot be a PATH entry and is left out. Without `front` the environment is `base`
  // unchanged (envp() is null). When `base` has no PATH, the folders are followed by the
  // system's default search path.
  ProgramEnvironment(char* const* base, const std::vector<std::filesystem::path>& front);

  // The entries for execve, or null when the bridge's environment is meant unchanged. Valid
  // while the object lives and is not moved.
  char* const* envp() const { return pointers_.empty() ? nullptr : pointers_.data(); }

  // The PATH value made; empty when envp() is null.
  const std::string& searchPath() const { return searchPath_; }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
  std::string searchPath_;
};

}  // namespace mevaro
