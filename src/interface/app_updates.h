#pragma once

// What the application needs of the update controller: starting it once the server listens,
// and the menu's update section. The controller that fills this seam also shows the update
// dialogs; the application's own (About, the descriptor problem) are the application's.

#include <functional>
#include <memory>

#include "interface/menu.h"

namespace mevaro {

class BridgeModel;

class AppUpdates {
 public:
  virtual ~AppUpdates() = default;
  // Called each time the server listens; effective once.
  virtual void start(const std::shared_ptr<BridgeModel>& model) = 0;
  // The items between the two dividers above About; empty for none.
  virtual Menu menuSection() = 0;
  // `handler` is called on the main thread whenever the section would read differently.
  virtual void onChange(std::function<void()> handler) = 0;
};

}  // namespace mevaro
