#pragma once

// The main thread's executor: where the model, the interface state and everything that
// changes them run. The tray app implements it with Qt's event loop, the headless bridge
// with a loop of its own, tests with a fake that runs posted work on demand.

#include <chrono>
#include <functional>

namespace mevaro {

class MainThreadExecutor {
 public:
  virtual ~MainThreadExecutor() = default;
  // Runs `work` on the main thread, after work posted earlier. Callable from any thread.
  virtual void post(std::function<void()> work) = 0;
  // Runs `work` on the main thread once `delay` has passed. Callable from any thread.
  virtual void postAfter(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

}  // namespace mevaro
