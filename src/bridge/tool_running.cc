/*
 * Decides when a tool status counts as ready, and widens an analysis failure into the run-failure
 * variant.
 */
#include "bridge/tool_running.h"

namespace mevaro {

bool BridgeToolStatus::isUsable() const {
  // A local-command status ignores path and sign-in; only the ready state counts.
  if (localCommand) return *localCommand == BridgeLocalCommandAvailability::ready;
  return executablePath.has_value() && isAuthenticated == true;
}

BridgeRunError toBridgeRunError(AnalysisFailure failure) {
  return std::visit(
      [](auto&& error) -> BridgeRunError { return std::forward<decltype(error)>(error); },
      std::move(failure));
}

}  // namespace mevaro
