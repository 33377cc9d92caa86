#pragma once

// Where the self-update stands, and the timing rules of automatic checks: pure values, no
// clock, no input or output. The update controller owns one phase and moves it along the
// transitions of its table (interface/update_phase_table.h); the menu's update section reads it.
// A new version that does not start is swapped back by the old one, which then shows
// rolledBack with that version's manifest.

#include <chrono>
#include <optional>
#include <string>

#include "update/feed/bridge_update_manifest.h"

namespace mevaro {

struct BridgeUpdatePhase {
  enum class Kind {
    available,                // manifest: a newer build for this system, or handed to the user
    requiresNewerSystem,      // manifest: a newer build needs a newer system
    downloading,              // manifest: staging runs (busy)
    waitingForRequests,       // manifest: staged; waits for requests in flight (busy)
    installing,               // manifest: the replacement runs (busy)
    installedPendingRestart,  // manifest: replaced on disk, the relaunch did not start
    rolledBack,               // manifest: that version did not start and was swapped back
    failed,                   // message: the last check or installation failed
    feedOutOfDate,            // message: the feed expired or was older than one seen before,
                              // so newer versions may be held back: never "up to date"
    idle,                     // nothing happened yet in this run
    checking,                 // a feed check runs (busy)
    upToDate,                 // the last check found nothing newer
  };

  Kind kind = Kind::idle;
  std::optional<BridgeUpdateManifest> manifest;  // the cases with a manifest above
  std::string message;                           // failed and feedOutOfDate only

  static BridgeUpdatePhase with(Kind kind, BridgeUpdateManifest manifest) {
    return {kind, std::move(manifest), {}};
  }
  static BridgeUpdatePhase failed(std::string message) {
    return {Kind::failed, std::nullopt, std::move(message)};
  }
  static BridgeUpdatePhase feedOutOfDate(std::string message) {
    return {Kind::feedOutOfDate, std::nullopt, std::move(message)};
  }
  static BridgeUpdatePhase of(Kind kind) { return {kind, std::nullopt, {}}; }

  // downloading, waitingForRequests, installing and checking: while one of these holds, a
  // new check, a due check and a new installation do nothing.
  bool isBusy() const;

  friend bool operator==(const BridgeUpdatePhase&, const BridgeUpdatePhase&) = default;
};

struct BridgeUpdateSchedule {
  // The automatic check is considered once an hour.
  static constexpr std::chrono::seconds tickInterval{3'600};
  // It is due a day after the last successful check.
  static constexpr std::chrono::seconds checkInterval{86'400};
  // An installation looks at the requests in flight this often while it waits, besides the
  // server's notice that the last one ended.
  static constexpr std::chrono::seconds requestPollInterval{2};

  // Due when there was no successful check yet, when checkInterval or more has passed since
  // it, or when it lies after `now` (the clock was set back).
  static bool isCheckDue(std::optional<std::chrono::system_clock::time_point> lastCheck,
                         std::chrono::system_clock::time_point now);
};

}  // namespace mevaro
