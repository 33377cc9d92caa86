#pragma once

// A SteadyClock that moves only when the test says so. Starts at an arbitrary fixed point
// (not the epoch, so code that subtracts durations from "now" stays in range). Any thread.

#include <atomic>

#include "platform/clock.h"

namespace mevaro::testing {

class FakeClock final : public SteadyClock {
 public:
  static constexpr time_point kStart = time_point(std::chrono::hours(1000));

  time_point now() const override { return time_point(duration(ticks_.load())); }
  void advance(duration by) { ticks_ += by.count(); }
  void set(time_point to) { ticks_ = to.time_since_epoch().count(); }

 private:
  std::atomic<duration::rep> ticks_{kStart.time_since_epoch().count()};
};

}  // namespace mevaro::testing
