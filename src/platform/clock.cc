/*
 * Provides the process-wide steady clock: one function-local static instance that reads
 * std::chrono::steady_clock, built on first call.
 */
#include "platform/clock.h"

namespace mevaro {

namespace {

class SystemSteadyClock final : public SteadyClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

const SteadyClock& SteadyClock::system() {
  static const SystemSteadyClock clock;
  return clock;
}

}  // namespace mevaro
