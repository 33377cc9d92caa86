#pragma once

// The update dialogs as data for the toolkit: every title, text and button, in the
// interface language of the moment they are built. The update controller shows them and
// acts on the answer.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "interface/toolkit.h"
#include "update/feed/bridge_update_manifest.h"

namespace mevaro {

// An alert with "OK" and, when `showsDownloadPage`, "Open download page" (index 1).
Alert updateAlert(std::string title, std::string text, bool showsDownloadPage);

// "Version V is available": what installing does, then "Install and restart" (index 0,
// Return), "Later" (Escape) and, only when the manifest has release notes, "What's new" (2).
Alert offerAlert(const BridgeUpdateManifest& manifest, std::string_view runningVersion,
                 std::string_view updateHost);

// A failed installation: the message, then that the running version is unchanged and where
// the update can be downloaded; with the download page button.
Alert installFailureAlert(const std::string& message, std::string_view updateHost);

// A user-initiated check that failed: the message, with the download page button.
Alert checkFailureAlert(const std::string& message);

// The running build is the newest.
Alert upToDateAlert(std::string_view runningVersion);

// The release needs a newer C library than this system has.
Alert requiresNewerSystemAlert(const BridgeUpdateManifest& manifest);

// The bundle cannot replace itself where it runs: the image is at `image`, and the commands
// that finish the update by hand (extract it next to itself, run its installer). With the
// folder of the running bundle, which the installer replaces, the first command makes that
// folder writable again, without which the installer fails just as the update did.
Alert handOverAlert(const std::filesystem::path& image,
                    const std::optional<std::filesystem::path>& bundleFolder = std::nullopt);

// The bridge could not restart into `version` (`reason`: the system's text); the message of
// the failed phase when the old bundle went back in its place.
std::string restartFailureText(std::string_view version, std::string_view reason);
// The same when the new bundle had to stay: installed, and used once the bridge is reopened.
Alert pendingRestartAlert(std::string_view version, std::string_view reason);

// The new version `refused` did not start; `runningVersion` was put back and runs.
std::string rolledBackText(std::string_view refused, std::string_view runningVersion);
Alert rolledBackAlert(std::string_view refused, std::string_view runningVersion);

// The one-time question about automatic checks: "Check Automatically" (index 0, Return) and
// "Not now" (Escape), with the tray glyph `glyph` (may be null) beside where to find it.
Alert welcomeAlert(std::string_view updateHost, std::shared_ptr<const ToolkitImage> glyph);

// The line the headless bridge writes once when an automatic check finds `version`.
std::string updateAvailableLine(std::string_view version, std::string_view downloadPage);

}  // namespace mevaro
