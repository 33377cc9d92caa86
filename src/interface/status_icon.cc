/*
 * Picks one of five icon states from the model's server state, running tasks and tool statuses,
 * and draws each state as strokes and fills on a 28 by 20 grid. The drawing and the localized
 * label are wrapped into an image description. ImageCache makes each state's image through the
 * toolkit once and hands back the same object afterwards, so that image keeps the label in the
 * language current when the state was first drawn.
 */
#include "interface/status_icon.h"

#include <algorithm>

#include "interface/state_sentences.h"
#include "platform/localization.h"

namespace mevaro::BridgeStatusIcon {
namespace {

constexpr DrawColor black(double opacity = 1) { return {0, 0, 0, opacity}; }

constexpr DrawStroke promptStroke{1.8, LineCap::round, LineJoin::round};

DrawShape chevron() { return DrawOpenPath{{{8, 7}, {11, 10}, {8, 13}}}; }
DrawShape underscore() { return DrawOpenPath{{{13.5, 13}, {19, 13}}}; }

void drawPrompt(DrawingContext& context, DrawColor color, DrawMode mode) {
  context.stroke(chevron(), color, promptStroke, mode);
  context.stroke(underscore(), color, promptStroke, mode);
}

// The terminal window with its prompt, which four of the states show.
void drawGlyph(DrawingContext& context, double opacity) {
  context.stroke(DrawRoundedRect{{3, 3, 22, 14}, 3.5}, black(opacity), DrawStroke{1.5},
                 DrawMode::normal);
  drawPrompt(context, black(opacity), DrawMode::normal);
}

}  // namespace

State state(const BridgeModel::ServerState& serverState,
            const std::vector<BridgeActiveTask>& workingTasks,
            const std::vector<BridgeToolStatus>& toolStatuses) {
  using Kind = BridgeModel::ServerState::Kind;
  // The order sets precedence: a failed or starting server hides running tasks, and running tasks
  // hide the tool check.
  if (serverState.kind == Kind::failed) return State::failed;
  if (serverState.kind == Kind::starting) return State::starting;
  if (!workingTasks.empty()) return State::working;
  if (std::ranges::any_of(toolStatuses, &BridgeToolStatus::isUsable)) return State::ready;
  return State::noUsableTool;
}

State state(const BridgeModel& model) {
  return state(model.serverState(), model.workingTasks(), model.toolStatuses());
}

std::string accessibilityLabel(State state) {
  return localized(stateSentences(state).accessibilityLabel);
}

bool draw(State state, DrawingContext* context, DrawRect bounds) {
  if (context == nullptr) return false;
  context->setAntialiasing(true);
  // With the 16-point image height the factor is 0.8, so the 28-unit grid width becomes 22.4
  // points, matching imageWidth.
  context->scale(bounds.height / 20);
  switch (state) {
    case State::starting:
      drawGlyph(*context, 0.4);
      break;
    case State::ready:
      drawGlyph(*context, 1);
      break;
    case State::noUsableTool:
      drawGlyph(*context, 1);
      // A badge dot at the top right with a clear ring around it.
      context->fill(DrawOval{{20.5, 0.5, 8, 8}}, black(), DrawMode::clear);
      context->fill(DrawOval{{21.9, 1.9, 5.2, 5.2}}, black(), DrawMode::normal);
      break;
    case State::failed: {
      drawGlyph(*context, 0.45);
      // The gap cut first keeps the strike-through apart from the glyph it crosses.
      const DrawShape strike = DrawOpenPath{{{3, 18}, {25, 1}}};
      context->stroke(strike, black(), DrawStroke{4, LineCap::round}, DrawMode::clear);
      context->stroke(strike, black(), DrawStroke{1.8, LineCap::round}, DrawMode::normal);
      break;
    }
    case State::working:
      // The prompt shows as a cut-out in a solid badge.
      context->fill(DrawRoundedRect{{2.25, 2.25, 23.5, 15.5}, 4.2}, black(), DrawMode::normal);
      drawPrompt(*context, black(), DrawMode::clear);
      break;
  }
  return true;
}

DrawnImageDescription imageDescription(State state) {
  return {
      imageWidth, imageHeight, true, accessibilityLabel(state),
      [state](DrawingContext* context, DrawRect bounds) { return draw(state, context, bounds); }};
}

const std::shared_ptr<const ToolkitImage>& ImageCache::image(State state) {
  auto found = cache_.find(state);
  if (found == cache_.end()) {
    // std::map keeps references to its elements valid across later insertions, so the returned
    // reference stays usable for as long as the cache lives.
    found = cache_.emplace(state, toolkit_.makeImage(imageDescription(state))).first;
  }
  return found->second;
}

}  // namespace mevaro::BridgeStatusIcon
