#pragma once

// What the application needs of the update controller: starting it once the server listens,
// the About panel, the descriptor-problem dialog, and the menu's update section. The
// controller that fills this seam also shows the update dialogs; until it exists,
// BridgeDialogs serves the two dialogs and the section is empty.

#include <functional>
#include <memory>
#include <string>

#include "interface/menu.h"

namespace mevaro {

class BridgeModel;

class AppUpdates {
 public:
  virtual ~AppUpdates() = default;
  // Called each time the server listens; effective once.
  virtual void start(const std::shared_ptr<BridgeModel>& model) = 0;
  virtual void showAbout() = 0;
  // `message`: the model's descriptor error in the interface language.
  virtual void showDescriptorProblem(const std::string& message) = 0;
  // The items between the two dividers above About; empty for none.
  virtual Menu menuSection() = 0;
  // `handler` is called on the main thread whenever the section would read differently.
  virtual void onChange(std::function<void()> handler) = 0;
};

}  // namespace mevaro
