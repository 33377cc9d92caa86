#pragma once

// A MainThreadExecutor for tests: work posted from any thread waits until the test's own
// thread runs it with runUntil() or runPending(). Delayed work is due after its delay on the
// steady clock.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/main_thread_executor.h"

namespace mevaro::testing {

class PumpedExecutor : public MainThreadExecutor {
 public:
  using Clock = std::chrono::steady_clock;

  void post(std::function<void()> work) override {
    {
      std::lock_guard guard(lock_);
      ready_.push_back(std::move(work));
    }
    changed_.notify_all();
  }

  void postAfter(std::chrono::milliseconds delay, std::function<void()> work) override {
    {
      std::lock_guard guard(lock_);
      timers_.emplace(Clock::now() + delay, std::move(work));
    }
    changed_.notify_all();
  }

  // Runs work as it becomes due until `done` holds or `timeout` passes; `done` is checked
  // after each piece of work and every few milliseconds. Returns whether `done` held.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (done()) return true;
      if (Clock::now() >= deadline) return false;
      std::function<void()> work = takeDue();
      if (work) {
        work();
        continue;
      }
      // Wakes now and then even without work, since `done` may depend on other threads.
      std::unique_lock guard(lock_);
      auto wakeAt = std::min(deadline, Clock::now() + std::chrono::milliseconds(5));
      if (!timers_.empty() && timers_.begin()->first < wakeAt) wakeAt = timers_.begin()->first;
      changed_.wait_until(guard, wakeAt, [this] { return !ready_.empty(); });
    }
  }

  // Runs what is due now, including work that work posts, and returns.
  void runPending() {
    while (std::function<void()> work = takeDue()) work();
  }

  // Delayed work not yet run: the wake-ups ahead.
  std::size_t timersPending() {
    std::lock_guard guard(lock_);
    return timers_.size();
  }
  // How many pieces of work have been taken to run so far.
  std::size_t ran() {
    std::lock_guard guard(lock_);
    return ran_;
  }

 private:
  std::function<void()> takeDue() {
    std::lock_guard guard(lock_);
    if (!ready_.empty()) {
      auto work = std::move(ready_.front());
      ready_.pop_front();
      ++ran_;
      return work;
    }
    if (!timers_.empty() && timers_.begin()->first <= Clock::now()) {
      auto work = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
      ++ran_;
      return work;
    }
    return nullptr;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> ready_;
  std::multimap<Clock::time_point, std::function<void()>> timers_;
  std::size_t ran_ = 0;
};

}  // namespace mevaro::testing
