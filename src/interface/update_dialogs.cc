/*
 * Builds the modal alerts of the update flow, the welcome question about automatic checks and a
 * few one-line texts, each from localized English keys with numbered placeholders. Callers show an
 * Alert through ModalAlerts::run and act on the index it answers, so the order in which buttons
 * are pushed here is the contract with them. handOverAlert also composes shell commands to paste
 * into a terminal, quoting each path so that it passes through unchanged.
 */
#include "interface/update_dialogs.h"

#include "platform/localization.h"

namespace mevaro {

namespace {

AlertButton ok() { return {localized(MEVARO_TEXT("OK")), AlertButton::Key::returnKey, false}; }

// The shell quoting that keeps every byte of `text` as it is.
std::string quoted(const std::string& text) {
  // Each single quote inside becomes '\'' (close the quoted run, add an escaped quote, reopen), so
  // it's turns into 'it'\''s'; every other byte is literal within single quotes.
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

// OK is button 0 and the download page, when asked for, is button 1; neither carries Escape, so
// closing the alert otherwise answers the last of them.
Alert updateAlert(std::string title, std::string text, bool showsDownloadPage) {
  Alert alert;
  alert.messageText = std::move(title);
  alert.informativeText = std::move(text);
  alert.buttons.push_back(ok());
  if (showsDownloadPage) {
    alert.buttons.push_back({localized(MEVARO_TEXT("Open download page")), {}, false});
  }
  return alert;
}

Alert offerAlert(const BridgeUpdateManifest& manifest, std::string_view runningVersion,
                 std::string_view updateHost) {
  Alert alert;
  alert.messageText = localized(MEVARO_TEXT("Version {1} is available"), {manifest.version});
  alert.informativeText = localized(
      MEVARO_TEXT("You have {1}. The bridge downloads the update from {2}, checks that it is "
                  "signed by the Mevaro developer, replaces itself and starts again."),
      {runningVersion, updateHost});
  // Indices: 0 installs, 1 is Later and answers Escape, and 2 opens the release notes and exists
  // only when the manifest names them.
  alert.buttons.push_back(
      {localized(MEVARO_TEXT("Install and restart")), AlertButton::Key::returnKey, false});
  alert.buttons.push_back({localized(MEVARO_TEXT("Later")), AlertButton::Key::escape, false});
  if (manifest.releaseNotesURL) {
    alert.buttons.push_back({localized(MEVARO_TEXT("What's new")), {}, false});
  }
  return alert;
}

Alert installFailureAlert(const std::string& message, std::string_view updateHost) {
  // The given message comes first, then a blank line and the note about the unchanged version; the
  // download page button is offered.
  return updateAlert(localized(MEVARO_TEXT("The update was not installed")),
                     message + "\n\n" +
                         localized(MEVARO_TEXT("The running version is unchanged. You can also "
                                               "download the update from {1}."),
                                   {updateHost}),
                     true);
}

Alert checkFailureAlert(const std::string& message) {
  return updateAlert(localized(MEVARO_TEXT("Could not check for updates")), message, true);
}

Alert upToDateAlert(std::string_view runningVersion) {
  return updateAlert(
      localized(MEVARO_TEXT("Mevaro CLI Bridge is up to date")),
      localized(MEVARO_TEXT("Version {1} is the newest available."), {runningVersion}), false);
}

Alert requiresNewerSystemAlert(const BridgeUpdateManifest& manifest) {
  // The manifest's minimumSystemVersion fills in the glibc version in the text, and the alert has
  // only OK.
  return updateAlert(
      localized(MEVARO_TEXT("Version {1} needs a newer system"), {manifest.version}),
      localized(MEVARO_TEXT("Mevaro CLI Bridge {1} requires the GNU C library (glibc) {2} or "
                            "later, which comes with your Linux distribution. Upgrade the "
                            "distribution to a release that has it. This version keeps working."),
                {manifest.version, manifest.minimumSystemVersion}),
      false);
}

Alert handOverAlert(const std::filesystem::path& image,
                    const std::optional<std::filesystem::path>& bundleFolder) {
  // replace_extension removes only the last extension, so Downloads/bridge.squashfs is extracted
  // into Downloads/bridge and the installer run is Downloads/bridge/mevaro-bridge.
  std::filesystem::path folder = image;
  folder.replace_extension();
  // The link at the image's top that leads to the bundle's executable.
  const std::string installer = (folder / "mevaro-bridge").string();
  const std::string extract =
      "unsquashfs -d " + quoted(folder.string()) + " " + quoted(image.string());
  const std::string install = quoted(installer) + " --install";
  // Without a bundle folder the text gives the two commands; with one, it puts before them a chmod
  // that makes that folder writable for its owner.
  if (!bundleFolder) {
    return updateAlert(
        localized(MEVARO_TEXT("Finish the update in a terminal")),
        localized(MEVARO_TEXT("Mevaro CLI Bridge cannot replace itself where it is running from. "
                              "The verified image is in your Downloads folder. Quit the bridge, "
                              "then extract the image and install the new version:\n\n{1}\n{2}"),
                  {extract, install}),
        false);
  }
  return updateAlert(
      localized(MEVARO_TEXT("Finish the update in a terminal")),
      localized(MEVARO_TEXT("Mevaro CLI Bridge cannot replace itself in {1}: the folder cannot be "
                            "written. The verified image is in your Downloads folder. Quit the "
                            "bridge, make the folder writable again, then extract the image and "
                            "install the new version:\n\n{2}\n{3}\n{4}\n\nWhere the folder "
                            "lies on a file system mounted read-only, mount it writable first: "
                            "the installation replaces the version in that folder."),
                {bundleFolder->string(), "chmod u+w " + quoted(bundleFolder->string()), extract,
                 install}),
      false);
}

std::string restartFailureText(std::string_view version, std::string_view reason) {
  return localized(MEVARO_TEXT("The bridge could not restart into version {1}: {2}"),
                   {version, reason});
}

Alert pendingRestartAlert(std::string_view version, std::string_view reason) {
  // The title says the version is installed, and the text reuses restartFailureText, so both
  // wordings of the restart failure stay identical.
  return updateAlert(
      localized(MEVARO_TEXT("Version {1} is installed – reopen the bridge"), {version}),
      restartFailureText(version, reason) + "\n\n" +
          localized(MEVARO_TEXT("The running version keeps working until you quit it.")),
      false);
}

std::string rolledBackText(std::string_view refused, std::string_view runningVersion) {
  return localized(
      MEVARO_TEXT("Version {1} could not start and was removed; version {2} keeps running"),
      {refused, runningVersion});
}

Alert rolledBackAlert(std::string_view refused, std::string_view runningVersion) {
  // The one-line rolledBackText becomes the title here, and the download page is offered.
  return updateAlert(
      rolledBackText(refused, runningVersion),
      localized(MEVARO_TEXT("The bridge does not offer this version again by itself. You can "
                            "still install it with \u201CCheck for updates\u2026\u201D.")),
      true);
}

Alert welcomeAlert(std::string_view updateHost, std::shared_ptr<const ToolkitImage> glyph) {
  AlertAccessory accessory;
  accessory.image = std::move(glyph);
  // The accessory image is 22 points high and 1.4 times as wide, the same proportions as the tray
  // icon's 22.4 by 16.
  accessory.imageHeight = 22;
  accessory.imageWidth = 22 * 1.4;
  accessory.label = localized(
      MEVARO_TEXT("Mevaro CLI Bridge lives in the system tray, under this icon; on a desktop "
                  "without a tray, in a small window of its own. From there you can check your "
                  "tools, start the bridge at login and quit it."));
  // Button 0, Check Automatically, is the Return default; button 1, Not now, answers Escape and
  // closing the alert.
  return {localized(MEVARO_TEXT("Check for updates automatically?")),
          localized(MEVARO_TEXT("Once a day the bridge would download a small file from {1} that "
                                "names the newest version. Nothing about your meetings or tools "
                                "is sent. You can change this in the bridge's menu at any time."),
                    {updateHost}),
          {{localized(MEVARO_TEXT("Check Automatically")), AlertButton::Key::returnKey, false},
           {localized(MEVARO_TEXT("Not now")), AlertButton::Key::escape, false}},
          std::move(accessory)};
}

std::string updateAvailableLine(std::string_view version, std::string_view downloadPage) {
  // Only text with no alert: the version and the download page filled into one localized line.
  return localized(MEVARO_TEXT("mevaro-bridge: version {1} is available: {2}"),
                   {version, downloadPage});
}

}  // namespace mevaro
