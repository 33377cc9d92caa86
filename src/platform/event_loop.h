#pragma once

// The headless bridge's main loop: the MainThreadExecutor the model runs on when there is no
// interface toolkit. The thread that calls run() is the main thread.

#include <chrono>
#include <functional>
#include <memory>
#include <system_error>

#include "platform/main_thread_executor.h"
#include "platform/result.h"

namespace mevaro {

class EventLoop final : public MainThreadExecutor {
 public:
  // Fails with the system's error when the loop's wake-up descriptor cannot be made.
  [[nodiscard]] static Result<std::unique_ptr<EventLoop>, std::error_code> create();
  // Restores the dispositions of the signals it handled. Work still queued is dropped.
  ~EventLoop() override;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Work runs in the order posted; delayed work once its delay (on the steady clock) has
  // passed, in the order of its due times. Any thread.
  void post(std::function<void()> work) override;
  void postAfter(std::chrono::milliseconds delay, std::function<void()> work) override;

  // Runs work until quit(). Work posted by work runs in the same run.
  void run();
  // Makes run() return after the work item running now; when no run() is active, the next
  // one returns at once. Any thread.
  void quit();

  // From now on SIGTERM, SIGINT and SIGHUP no longer end the process: each one that arrives
  // makes the loop call `handler` with the signal number on the main thread (through
  // TerminationSignals, platform/termination_signals.h). Only one loop in the process may
  // handle signals; a second fails with EBUSY. The loop's end restores the dispositions.
  [[nodiscard]] Result<void, std::error_code> handleTerminationSignals(
      std::function<void(int)> handler);

 private:
  class Impl;
  explicit EventLoop(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Ignores SIGPIPE in the whole process, so that a write to a closed pipe or socket fails with
// EPIPE instead of ending the bridge.
void ignoreBrokenPipeSignals();

}  // namespace mevaro
