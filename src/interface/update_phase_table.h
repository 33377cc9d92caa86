#pragma once

// The update controller's phases and transitions as a table of events. Pure: no backend, no
// dialogs, no clock, no defaults. The controller tells it each event; it answers the phase
// that follows and the effects the controller carries out, in order. An effect whose work
// ends in an outcome (a feed request, staging, the wait for requests, ...) reports that
// outcome as the next event; one that can report at once is always the last of its step.
//
//   from                 event                           to                       effects
//   not busy             CheckStarts                     checking                 fetchManifest
//   checking             CheckFailed                     failed (message)         tellCheckFailed*
//   checking             Checked: available              available (manifest)     recordCheck,
//                                                                                 offerInstall* or
//                                                                                 announceUpdate
//   checking             Checked: requiresNewerSystem    requiresNewerSystem      recordCheck,
//                                                                                 tellRequiresNewerSystem*
//   checking             Checked: upToDate               upToDate                 recordCheck,
//   tellUpToDate* not busy             InstallStarts                   downloading (manifest) stage
//   downloading          StagingFailed                   failed                   tellInstallFailed
//   downloading          Staged, cannot replace          (stays)                  handOver
//   downloading          HandedOver                      available (same)         discardStaged,
//                                                                                 tellHandedOver
//   downloading          HandOverFailed                  failed                   discardStaged,
//                                                                                 tellInstallFailed
//   downloading          Staged, can replace             waitingForRequests       pauseServer,
//                                                                                 awaitNoRequests
//   waitingForRequests   NoRequestsInFlight              installing               replace
//   installing           ReplaceFailed                   failed                   discardStaged,
//                                                                                 resumeServer,
//                                                                                 tellInstallFailed
//   installing           Replaced                        (stays)                  relaunch
//   installing           RelaunchStarted                 (stays; process ends)    shutDown
//   installing           RelaunchFailed                  (stays)                  putBack
//   installing           PutBackFinished: put back       failed (message)         discardStaged,
//                                                                                 resumeServer,
//                                                                                 tellInstallFailed
//   installing           PutBackFinished: not put back   installedPendingRestart  discardStaged,
//                                                                                 resumeServer,
//                                                                                 tellPendingRestart
//
// * only for a check the user asked for; an automatic check that finds an update announces it
// (the headless line) instead of offering it. Every other pair of phase and event is refused
// and changes nothing: a check or an installation while busy, and an outcome that arrives in
// a phase that did not ask for it. The server is paused only on the way into
// waitingForRequests, and every way out of an installation that does not end the process
// resumes it.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "update/feed/bridge_update_manifest.h"
#include "update/bridge_update_phase.h"

namespace mevaro {

// What happens to the update machine. Texts are in the interface language already.
struct UpdateEvents {
  struct CheckStarts {
    bool userInitiated = false;
  };
  struct CheckFailed {
    std::string message;
    bool userInitiated = false;
  };
  struct Checked {
    BridgeUpdateAvailability verdict;
    bool userInitiated = false;
  };
  struct InstallStarts {
    BridgeUpdateManifest manifest;
  };
  struct StagingFailed {
    std::string message;
  };
  struct Staged {
    bool canReplace = false;
  };
  struct HandedOver {
    std::filesystem::path image;  // where the image was kept
  };
  struct HandOverFailed {
    std::string message;
  };
  struct NoRequestsInFlight {};
  struct ReplaceFailed {
    std::string message;
  };
  struct Replaced {};
  struct RelaunchStarted {};
  struct RelaunchFailed {
    std::string reason;  // the system's text
  };
  struct PutBackFinished {
    bool putBack = false;
    std::string message;  // the failed phase's message when the old bundle went back
    std::string reason;   // why the relaunch did not start (the system's text)
  };
};

using UpdateEvent =
    std::variant<UpdateEvents::CheckStarts, UpdateEvents::CheckFailed, UpdateEvents::Checked,
                 UpdateEvents::InstallStarts, UpdateEvents::StagingFailed, UpdateEvents::Staged,
                 UpdateEvents::HandedOver, UpdateEvents::HandOverFailed,
                 UpdateEvents::NoRequestsInFlight, UpdateEvents::ReplaceFailed,
                 UpdateEvents::Replaced, UpdateEvents::RelaunchStarted,
                 UpdateEvents::RelaunchFailed, UpdateEvents::PutBackFinished>;

// What the controller does on a transition; the outcome of each one marked so is the event
// named.
enum class UpdateEffect {
  fetchManifest,            // → CheckFailed or Checked
  recordCheck,              // the time of the check and the update found stored; summary out
  offerInstall,             // the offer dialog
  announceUpdate,           // the headless line, once per build
  tellCheckFailed,          // the check-failure dialog
  tellRequiresNewerSystem,  // the newer-system dialog
  tellUpToDate,             // the up-to-date dialog
  stage,                    // → StagingFailed or Staged
  handOver,                 // the image kept for a manual install → HandedOver or HandOverFailed
  tellHandedOver,           // the image opened, and the hand-over dialog
  pauseServer,              // new requests are turned away with 503
  awaitNoRequests,          // → NoRequestsInFlight once the server has none, at once if so
  replace,                  // → ReplaceFailed or Replaced
  relaunch,                 // → RelaunchStarted or RelaunchFailed
  putBack,                  // the old bundle back in place → PutBackFinished
  discardStaged,            // the staged update's work folder removed
  resumeServer,             // requests are served again
  tellInstallFailed,        // the install-failure dialog with the failed phase's message
  tellPendingRestart,       // the new bundle stays; used once the bridge is reopened
  shutDown,                 // the model shuts down and the application ends
};

struct UpdateStep {
  std::optional<BridgeUpdatePhase> phase;  // the new phase; nothing when it stays
  std::vector<UpdateEffect> effects;
  friend bool operator==(const UpdateStep&, const UpdateStep&) = default;
};

// The step `event` makes from `phase`; nothing when the table refuses it (the controller then
// does nothing at all).
std::optional<UpdateStep> updateStep(const BridgeUpdatePhase& phase, const UpdateEvent& event);

}  // namespace mevaro
