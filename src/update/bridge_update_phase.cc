/*
 * Decides whether a phase blocks new update work, and whether an automatic check is due; both are
 * pure functions of their arguments.
 */
#include "update/bridge_update_phase.h"

namespace mevaro {

bool BridgeUpdatePhase::isBusy() const {
  switch (kind) {
    case Kind::downloading:
    case Kind::waitingForRequests:
    case Kind::installing:
    case Kind::checking:
      return true;
    case Kind::available:
    case Kind::requiresNewerSystem:
    case Kind::installedPendingRestart:
    case Kind::rolledBack:
    case Kind::failed:
    case Kind::feedOutOfDate:
    case Kind::idle:
    case Kind::upToDate:
      break;
  }
  return false;
}

bool BridgeUpdateSchedule::isCheckDue(
    std::optional<std::chrono::system_clock::time_point> lastCheck,
    std::chrono::system_clock::time_point now) {
  if (!lastCheck) return true;
  // A last check after now counts as due at once, so setting the clock back cannot delay checks. A
  // check 23 hours ago is not due; one 24 hours ago is.
  if (*lastCheck > now) return true;
  return now - *lastCheck >= checkInterval;
}

}  // namespace mevaro
