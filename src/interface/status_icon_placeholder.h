/*
 * Picks the tray icon's state from the model by a fixed precedence and gives each state its
 * localized accessibility label, with every function defined inline in this header.
 */
#pragma once

// Stand-in for the status icon's state rule until the icon module lands.

#include <string>

#include "model/bridge_model.h"
#include "platform/localization.h"

namespace mevaro::BridgeStatusIcon {

enum class State { starting, ready, noUsableTool, failed, working };

inline State state(const BridgeModel::ServerState& serverState,
                   const std::vector<BridgeActiveTask>& workingTasks,
                   const std::vector<BridgeToolStatus>& toolStatuses) {
  using Kind = BridgeModel::ServerState::Kind;
  if (serverState.kind == Kind::failed) return State::failed;
  if (serverState.kind == Kind::starting) return State::starting;
  if (!workingTasks.empty()) return State::working;
  // One usable tool is enough for ready; an empty list falls through to noUsableTool.
  for (const auto& status : toolStatuses) {
    if (status.isUsable()) return State::ready;
  }
  return State::noUsableTool;
}
inline State state(const BridgeModel& model) {
  return state(model.serverState(), model.workingTasks(), model.toolStatuses());
}

// Each call passes the English sentence to localized() again, so the label follows the current
// interface language.
inline std::string accessibilityLabel(State state) {
  switch (state) {
    case State::starting:
      return localized("Mevaro CLI Bridge is starting");
    case State::ready:
      return localized("Mevaro CLI Bridge is ready");
    case State::noUsableTool:
      return localized("Mevaro CLI Bridge found no usable tool");
    case State::failed:
      return localized("Mevaro CLI Bridge did not start");
    // Working leaves the switch and takes the return after it, which also answers values outside
    // the enumerators.
    case State::working:
      break;
  }
  return localized("Mevaro CLI Bridge is working");
}

}  // namespace mevaro::BridgeStatusIcon
