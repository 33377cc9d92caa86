#pragma once

// Threads for the model's slow work (starting the listener, tool surveys). Used from the
// main thread only.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace mevaro {

class BackgroundWork {
 public:
  BackgroundWork() = default;
  // Waits for every thread still running.
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Runs `work` on a new thread. Threads that have finished are joined here, so their number
  // stays small.
  void run(std::function<void()> work);

 private:
  struct Worker {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::vector<Worker> workers_;
};

}  // namespace mevaro
