#pragma once

// The bridge's icon in the tray: five states, the rule that picks one from the model's
// published state, the vector drawing of each state on a grid of 28 x 20 units, and the label
// read out for it.
//
// Threads: main thread only (the cache has no lock).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/active_tasks.h"
#include "bridge/tool_running.h"
#include "interface/drawn_image.h"
#include "model/bridge_model.h"

namespace mevaro::BridgeStatusIcon {

enum class State { starting, ready, noUsableTool, failed, working };

// First match wins: the server failed; the server is starting; analyses are running; a tool
// is usable (BridgeToolStatus::isUsable); otherwise no usable tool.
State state(const BridgeModel::ServerState& serverState,
            const std::vector<BridgeActiveTask>& workingTasks,
            const std::vector<BridgeToolStatus>& toolStatuses);
State state(const BridgeModel& model);

// The state's label in the current interface language, looked up afresh on every call.
std::string accessibilityLabel(State state);

// The image is 22.4 x 16 points (width 1.4 x height).
inline constexpr double imageWidth = 22.4;
inline constexpr double imageHeight = 16;

// Draws `state` into `bounds`, scaled so that the grid's 20 units fill its height. Nothing is
// drawn, and false answered, without a context.
bool draw(State state, DrawingContext* context, DrawRect bounds);

// A template image of the state with its label as the accessibility description (in the
// language of the moment it is made).
DrawnImageDescription imageDescription(State state);

// The finished images, one per state, made through the toolkit on first use and kept for the
// life of the cache. `toolkit` must outlive the cache.
class ImageCache {
 public:
  explicit ImageCache(DrawnImageMaking& toolkit) : toolkit_(toolkit) {}
  // The same image object every time for the same state.
  const std::shared_ptr<const ToolkitImage>& image(State state);

 private:
  DrawnImageMaking& toolkit_;
  std::map<State, std::shared_ptr<const ToolkitImage>> cache_;
};

}  // namespace mevaro::BridgeStatusIcon
