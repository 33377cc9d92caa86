#pragma once

// The environment of a bridge started as a user's session would start it, kept apart from this
// machine's: HOME, XDG config and data folders and TMPDIR under `root` (made here), `path` alone
// on PATH, `display` as DISPLAY (none when empty) and `busAddress` as the session bus.

#include <filesystem>
#include <string>
#include <vector>

namespace mevaro {

inline std::vector<std::string> isolatedBridgeEnvironment(const std::filesystem::path& root,
                                                          const std::string& path,
                                                          const std::string& display,
                                                          const std::string& busAddress) {
  for (const char* dir : {"home", "config", "data", "tmp"}) {
    std::filesystem::create_directories(root / dir);
  }
  std::vector<std::string> environment{
      "HOME=" + (root / "home").string(),
      "XDG_CONFIG_HOME=" + (root / "config").string(),
      "XDG_DATA_HOME=" + (root / "data").string(),
      "TMPDIR=" + (root / "tmp").string(),
      "PATH=" + path,
      "DBUS_SESSION_BUS_ADDRESS=" + busAddress,
  };
  if (!display.empty()) environment.push_back("DISPLAY=" + display);
  return environment;
}

// Pointers to `strings` and a null one after them, as posix_spawn takes argv and envp; valid
// while `strings` lives unchanged.
inline std::vector<char*> nullTerminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& string : strings) pointers.push_back(string.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace mevaro
