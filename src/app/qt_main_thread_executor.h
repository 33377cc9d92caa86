#pragma once

// The main-thread executor of the tray app: Qt's event loop of the application's thread.

#include "platform/main_thread_executor.h"

namespace mevaro {

class QtMainThreadExecutor final : public MainThreadExecutor {
 public:
  // Needs the QApplication; any thread may post while it exists.
  void post(std::function<void()> work) override;
  void postAfter(std::chrono::milliseconds delay, std::function<void()> work) override;
};

}  // namespace mevaro
