#pragma once

// Where the bridge keeps its files on this system. Every function reads the environment
// afresh, so tests can point HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and TMPDIR elsewhere.

#include <filesystem>
#include <vector>

namespace mevaro::paths {

// $HOME when it is an absolute path, else the password database entry of the current user.
std::filesystem::path homeDirectory();
// ${XDG_CONFIG_HOME:-$HOME/.config}
std::filesystem::path configDirectory();
// ${XDG_DATA_HOME:-$HOME/.local/share}
std::filesystem::path dataDirectory();
// The directory shared with the Mevaro app, where bridge.json lives:
// <data>/Q4ZT7RW2NX.net.lumquist.mevaro
std::filesystem::path containerDirectory();
// The bridge's own defaults domain: <config>/net.lumquist.mevaro.bridge.json
std::filesystem::path bridgeDefaultsFile();
// The defaults domain shared with the Mevaro app: <config>/Q4ZT7RW2NX.net.lumquist.mevaro.json
std::filesystem::path sharedDefaultsFile();
// $TMPDIR, else /tmp
std::filesystem::path temporaryDirectory();
// The value of `xdg-user-dir DOWNLOAD`, else $HOME/Downloads
std::filesystem::path downloadsDirectory();
// <config>/autostart/net.lumquist.mevaro.bridge.desktop
std::filesystem::path autostartFile();
// Where the one running bridge of the user keeps its lock and socket:
// $XDG_RUNTIME_DIR/net.lumquist.mevaro.bridge when $XDG_RUNTIME_DIR is a directory (not a
// link) of this user with mode 0700, else <data>/net.lumquist.mevaro.bridge
std::filesystem::path instanceDirectory();

// Where programs are kept on this system, the user's own first: $HOME/.local/bin (where tools'
// own installers put them), /usr/local/bin (local and global npm installs), /usr/bin (the
// system's packages). The tool search and the local command's chooser both start from these.
std::filesystem::path userProgramFolder();
inline constexpr const char* kLocalProgramFolder = "/usr/local/bin";
inline constexpr const char* kSystemProgramFolder = "/usr/bin";
std::vector<std::filesystem::path> programFolders();

}  // namespace mevaro::paths
