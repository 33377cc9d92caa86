#pragma once

// What an uninstallation may remove of what an installation record lists: only names the
// installation makes, below its own folders. A record is the user's to write, so whatever else
// it lists (a file of someone else's that a run as root could reach, say) is left alone.

#include <filesystem>

#include "installation/user_installation.h"

namespace mevaro {

// The command's link; the desktop entry and the user unit by their names; below the icons and
// man page folders, a file named after the bridge ("net.lumquist.mevaro.bridge.*",
// "mevaro-bridge*"). Paths must be absolute and lexically normal (no "." or "..").
bool isInstallationFile(const UserInstallationLayout& layout, const std::filesystem::path& path);

// A folder the installation may have made: one of its own folders or one below them, the
// systemd folder above the user units and the folders of the command and the library
// included. Absolute and lexically normal, like files.
bool isInstallationDirectory(const UserInstallationLayout& layout,
                             const std::filesystem::path& path);

}  // namespace mevaro
