#pragma once

// The seam between deadline logic and the monotonic clock: code that decides by time takes a
// `const SteadyClock&`, production passes SteadyClock::system(), tests pass a clock they move
// by hand (tests/support/fake_clock.h).

#include <chrono>

namespace mevaro {

class SteadyClock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~SteadyClock() = default;
  // Never goes back. Any thread.
  virtual time_point now() const = 0;

  // The system's monotonic clock (std::chrono::steady_clock). Lives as long as the process.
  static const SteadyClock& system();
};

}  // namespace mevaro
