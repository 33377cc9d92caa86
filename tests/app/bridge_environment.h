#pragma once

// The environment of a bridge started as a user's session would start it, kept apart from this
// machine's: HOME, XDG config and data folders and TMPDIR under `root` (made here), `path` alone
// on PATH, `display` as DISPLAY and `busAddress` as the session bus.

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
  return {
      "HOME=" + (root / "home").string(),
      "XDG_CONFIG_HOME=" + (root / "config").string(),
      "XDG_DATA_HOME=" + (root / "data").string(),
      "TMPDIR=" + (root / "tmp").string(),
      "PATH=" + path,
      "DISPLAY=" + display,
      "DBUS_SESSION_BUS_ADDRESS=" + busAddress,
  };
}

}  // namespace mevaro
