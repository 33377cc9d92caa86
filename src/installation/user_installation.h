#pragma once

// The per-user installation, the form that updates itself: the signed bundle in a folder the
// user owns, a command on PATH, the desktop entry, the hicolor icons and the systemd user unit
// from the bundle's resources, and the login entry moved to the installed place when it was
// on. Every file and folder the installation makes is written into its record, which the
// uninstallation follows, so removing it leaves the home folder as it was (settings aside,
// unless they are to go too).
//
// The bundle carries what goes beside it in Contents/Resources:
//   net.lumquist.mevaro.bridge.desktop       the desktop entry; its Exec line is rewritten
//   mevaro-bridge.service                     the user unit; its ExecStart line is rewritten
//   icons/hicolor/<size>/apps/<name>.png|svg  the icons, copied as they are
//   man/man1/mevaro-bridge.1.gz               the man page, copied as it is
// A bundle without them installs without them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace mevaro {

struct UserInstallationLayout {
  std::filesystem::path library;       // ~/.local/lib/mevaro-bridge
  std::filesystem::path command;       // ~/.local/bin/mevaro-bridge, a link to the executable
  std::filesystem::path applications;  // <data>/applications
  std::filesystem::path icons;         // <data>/icons
  std::filesystem::path manPages;      // <data>/man, which man finds beside ~/.local/bin
  std::filesystem::path userUnits;     // <data>/systemd/user
  // Where `systemctl --user enable` links the unit: <config>/systemd/user/default.target.wants/
  std::filesystem::path enabledUnitLink;
  std::filesystem::path loginEntry;  // the autostart entry of the login item
  std::filesystem::path settings;    // the bridge's own defaults domain

  // From HOME, XDG_DATA_HOME and XDG_CONFIG_HOME, as paths.h reads them.
  static UserInstallationLayout standard();

  std::filesystem::path bundle() const;      // <library>/Mevaro CLI Bridge.app
  std::filesystem::path executable() const;  // the bundle's Contents/MacOS/mevaro-bridge
  std::filesystem::path record() const;      // <library>/installation.json
};

// What an installation wrote: files (and the command's link) and the folders it made, in the
// order it made them. Kept as {"directories":[...],"files":[...],"format":1}.
struct InstallationRecord {
  std::vector<std::filesystem::path> directories;
  std::vector<std::filesystem::path> files;
  friend bool operator==(const InstallationRecord&, const InstallationRecord&) = default;
};

std::string encodeInstallationRecord(const InstallationRecord& record);
// Nothing unless the text is such a record with absolute paths only.
std::optional<InstallationRecord> decodeInstallationRecord(std::string_view text);

// `entry` (a desktop entry or a unit file) with the value of every line "<key>=..." replaced
// by `value`; other lines stay as they are.
std::string replaceKeyValue(std::string_view entry, std::string_view key, std::string_view value);

struct UserInstallationReport {
  std::string version;           // "1.4.0 (27)" of the installed bundle
  bool verified = false;         // the signature was checked (false: no key pinned)
  bool loginEntryMoved = false;  // the login entry now starts the installed copy
};

// Installs the bundle `source` (the one this program runs from) into `layout`. With
// `publicKey`, the bundle's signed file list must verify against it before anything is
// copied; without one nothing can be checked. Installing over an earlier installation
// replaces its bundle in one step and keeps settings and the login entry. Fails, with a
// user-facing sentence and nothing changed, when the signature does not verify or the
// command's name is taken by something else; later failures name what failed. Without
// `publicKey`, an installed bundle that carries a signed file list is not replaced unless
// `allowUnsigned` says so (the user's --allow-unsigned): nothing would check the new one.
[[nodiscard]] Result<UserInstallationReport, std::string> installForUser(
    const std::filesystem::path& source, const UserInstallationLayout& layout,
    const std::optional<std::string>& publicKey, bool allowUnsigned = false);

struct UserUninstallationReport {
  bool wasInstalled = false;     // there was an installation to remove
  bool settingsRemoved = false;  // asked to, and there were settings, which are gone now
};

// Removes what the installation recorded, the bundle, and the login entry when it starts the
// installed copy. Of the record only names the installation makes are removed, below its own
// folders (installation_names.h), and only from a record that is a regular file of the user
// who runs this; another record is not followed. Files whose contents changed since are removed
// too; the command's link only while it still points into the bundle; folders only when empty.
// `removeSettings` also removes the bridge's own defaults domain. Whether a bridge still runs is
// the caller's to judge first. With nothing installed, only the settings go (when asked), as they
// do after an earlier uninstallation that kept them. Never fails: what cannot be removed stays.
UserUninstallationReport uninstallForUser(const UserInstallationLayout& layout,
                                          bool removeSettings);

}  // namespace mevaro
