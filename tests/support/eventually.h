#pragma once

// Waiting for something another thread or process does, bounded by a deadline.

#include <chrono>
#include <thread>

namespace mevaro::testing {

// Asks `predicate` every `step` until it holds (true) or `timeout` has passed (false).
template <typename Predicate>
bool eventually(Predicate&& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(5),
                std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace mevaro::testing
