/*
 * Builds the menu's update section from a snapshot of the controller's state. phaseLine turns the
 * phase into at most one text, and updateMenuSection then decides whether that text is a plain
 * line or a button. After it come the manual check button, the automatic-check toggle and a
 * caption. The buttons capture `commands` by reference, so that object must outlive the returned
 * menu. packagedUpdateMenuSection stands apart and replaces the whole section.
 */
#include "interface/update_menu_section.h"

#include "interface/time_text.h"
#include "interface/update_dialogs.h"
#include "platform/localization.h"

namespace mevaro {

std::optional<std::string> phaseLine(const BridgeUpdatePhase& phase,
                                     std::string_view runningVersion) {
  using Kind = BridgeUpdatePhase::Kind;
  // Kinds without a manifest, such as checking or failed, get an empty version; their texts do not
  // use it.
  const std::string version = phase.manifest ? phase.manifest->version : std::string();
  switch (phase.kind) {
    case Kind::available:
      return localized(MEVARO_TEXT("Install version {1}…"), {version});
    case Kind::requiresNewerSystem:
      // This reads the manifest without a check, so a requiresNewerSystem phase must carry one.
      return localized(MEVARO_TEXT("Version {1} requires glibc {2}"),
                       {version, phase.manifest->minimumSystemVersion});
    case Kind::downloading:
      return localized(MEVARO_TEXT("Downloading and verifying version {1}…"), {version});
    case Kind::waitingForRequests:
      return localized(MEVARO_TEXT("Version {1} installs when the current analysis finishes"),
                       {version});
    case Kind::installing:
      return localized(MEVARO_TEXT("Installing version {1}…"), {version});
    case Kind::installedPendingRestart:
      return localized(MEVARO_TEXT("Version {1} is installed – reopen the bridge"), {version});
    case Kind::rolledBack:
      // The refused version comes from the phase's manifest and the restored one from the running
      // build, so the text names both.
      return rolledBackText(version, runningVersion);
    case Kind::failed:
      return localized(MEVARO_TEXT("Update Failed – Details…"));
    case Kind::feedOutOfDate:
      return localized(MEVARO_TEXT("Update Feed Out of Date – Details…"));
    case Kind::checking:
      return localized(MEVARO_TEXT("Checking for updates…"));
    // Neither kind falls to a return here, so both end in nullopt and the section starts with the
    // check button.
    case Kind::idle:
    case Kind::upToDate:
      break;
  }
  return std::nullopt;
}

Menu updateMenuSection(const UpdateMenuState& state, UpdateMenuCommands& commands,
                       std::string_view formattingLocale, std::string_view timeZoneID) {
  using Kind = BridgeUpdatePhase::Kind;
  Menu section;
  // The switch runs only when phaseLine gave a text, so idle and upToDate add no item here.
  if (auto line = phaseLine(state.phase, state.runningVersion)) {
    switch (state.phase.kind) {
      case Kind::available:
        // The manifest is copied into the lambda, so the button still offers that version after
        // the published state moves on. The dereference needs the available phase to carry a
        // manifest.
        section.push_back(MenuItem::button(*line, [&commands, manifest = *state.phase.manifest] {
          commands.offerInstall(manifest);
        }));
        break;
      case Kind::failed:
      case Kind::feedOutOfDate:
        // A problem gets two buttons: its details and the download page. The second is the way out
        // when the feed itself cannot be trusted.
        section.push_back(MenuItem::button(*line, [&commands] { commands.showUpdateProblem(); }));
        section.push_back(MenuItem::button(localized(MEVARO_TEXT("Open download page")),
                                           [&commands] { commands.openDownloadPage(); }));
        break;
      default:
        section.push_back(MenuItem::line(MenuItem::Kind::text, *line));
        break;
    }
  }
  const bool busy = state.phase.isBusy();
  // The third argument enables the button, so a second check cannot be started while one is
  // checking, downloading or installing.
  section.push_back(MenuItem::button(
      localized(MEVARO_TEXT("Check for updates…")), [&commands] { commands.checkForUpdates(); },
      !busy));
  section.push_back(MenuItem::toggle(
      localized(MEVARO_TEXT("Check for updates automatically")), state.automaticChecksEnabled,
      [&commands](bool enabled) { commands.setAutomaticChecks(enabled); }));
  // With checks off, the caption always says so. With checks on, the date shows only once a check
  // was recorded, and otherwise there is no caption.
  if (!state.automaticChecksEnabled) {
    section.push_back(MenuItem::line(MenuItem::Kind::caption,
                                     localized(MEVARO_TEXT("Off – check for updates manually"))));
  } else if (state.lastCheck) {
    section.push_back(MenuItem::line(
        MenuItem::Kind::caption,
        localized(MEVARO_TEXT("Last checked {1}"),
                  {abbreviatedDateAndShortTime(*state.lastCheck, formattingLocale, timeZoneID)})));
  }
  return section;
}

Menu packagedUpdateMenuSection() {
  // This is a single plain line with no buttons, because such a build offers no check or toggle.
  return {MenuItem::line(MenuItem::Kind::text,
                         localized(MEVARO_TEXT("Updates come with the system's packages")))};
}

}  // namespace mevaro
