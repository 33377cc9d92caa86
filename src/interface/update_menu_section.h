#pragma once

// The menu's update section: a pure view of the update controller's published state. It is
// built afresh with the menu on every change, its texts in the interface language of that
// moment, the date of the last check in the system's formatting locale.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "interface/menu.h"
#include "update/bridge_update_phase.h"

namespace mevaro {

// What the section's items do; the update controller implements it.
class UpdateMenuCommands {
 public:
  virtual ~UpdateMenuCommands() = default;
  virtual void checkForUpdates() = 0;  // a user-initiated check
  virtual void setAutomaticChecks(bool enabled) = 0;
  virtual void offerInstall(const BridgeUpdateManifest& manifest) = 0;
  virtual void showUpdateProblem() = 0;
  virtual void openDownloadPage() = 0;
};

struct UpdateMenuState {
  BridgeUpdatePhase phase;
  bool automaticChecksEnabled = false;
  std::optional<std::chrono::system_clock::time_point> lastCheck;
  std::string runningVersion;  // "1.0.0 (1)", for the line after a roll-back
};

// Top to bottom: the phase line(s), "Check for updates…" (disabled while busy), the toggle,
// and the last line in the caption font: "Last checked <date>" (with automatic checks on
// and a last check), nothing (on, none yet), or "Off – check for updates manually".
// `formattingLocale` and `timeZoneID` (empty: the system's) format the date.
Menu updateMenuSection(const UpdateMenuState& state, UpdateMenuCommands& commands,
                       std::string_view formattingLocale, std::string_view timeZoneID = {});

// The section of a build whose updates come with the system's packages (no self-update): the
// one information line that says so.
Menu packagedUpdateMenuSection();

// The phase line's text, or nothing for idle and upToDate; for failed, the details button.
std::optional<std::string> phaseLine(const BridgeUpdatePhase& phase,
                                     std::string_view runningVersion);

}  // namespace mevaro
