/*
 * Keeps a process-wide map from each run's identity to its signal target and an optional signal
 * function. The map and its mutex live in a heap object that is never destroyed. Runs add and
 * remove themselves as they start and finish. terminateAll takes a copy of the distinct targets,
 * sends SIGTERM, polls every 50 ms until the targets are gone or the grace period ends, then sends
 * SIGKILL. Because it works on a copy, every signal is sent with the lock released.
 */
#include "analysis/running_analysis_processes.h"

#include <signal.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

namespace mevaro {

namespace {

struct Entry {
  std::int32_t target;
  std::function<void(int)> signalAll;
};

struct Registry {
  std::mutex lock;
  std::map<const void*, Entry> entries;
};

Registry& registry() {
  // Never destroyed: runs on other threads may still deregister while the process exits.
  static Registry* const instance = new Registry;
  return *instance;
}

// Each distinct target once, with how to signal it.
std::map<std::int32_t, std::function<void(int)>> distinctTargets() {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  std::map<std::int32_t, std::function<void(int)>> result;
  for (const auto& [run, entry] : r.entries) {
    // operator[] inserts an empty function, so among runs that share a target, the first non-empty
    // signalAll in the map's key order is kept.
    auto& signalAll = result[entry.target];
    if (!signalAll) signalAll = entry.signalAll;
  }
  return result;
}

void send(std::int32_t target, const std::function<void(int)>& signalAll, int signalNumber) {
  // With no function, kill gets the target as stored, so a negative target signals the whole
  // group.
  if (signalAll) {
    signalAll(signalNumber);
  } else {
    ::kill(target, signalNumber);
  }
}

}  // namespace

void RunningAnalysisProcesses::setTarget(const void* run, std::int32_t target,
                                         std::function<void(int)> signalAll) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  // A second registration of the same run replaces its entry, so each run has at most one target.
  r.entries[run] = Entry{target, std::move(signalAll)};
}

void RunningAnalysisProcesses::removeTarget(const void* run) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  r.entries.erase(run);
}

std::vector<std::int32_t> RunningAnalysisProcesses::targets() {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  std::vector<std::int32_t> result;
  result.reserve(r.entries.size());
  // One entry per run, so a target shared by two runs appears twice here, unlike in terminateAll.
  for (const auto& entry : r.entries) result.push_back(entry.second.target);
  return result;
}

void RunningAnalysisProcesses::terminateAll(std::chrono::duration<double> gracePeriod) {
  std::map<std::int32_t, std::function<void(int)>> remaining = distinctTargets();
  if (remaining.empty()) return;

  for (const auto& [target, signalAll] : remaining) send(target, signalAll, SIGTERM);

  using Clock = std::chrono::steady_clock;
  // Cap absurd values so the deadline cannot overflow; NaN and negatives count as 0.
  const double seconds = gracePeriod.count() > 0 ? std::min(gracePeriod.count(), 1e9) : 0.0;
  const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                        std::chrono::duration<double>(seconds));
  constexpr auto kPollInterval = std::chrono::milliseconds(50);
  while (Clock::now() < deadline) {
    // Signal 0 only checks the target, and any failure counts it as gone: ESRCH for a group with
    // no members left, but also EPERM.
    std::erase_if(remaining, [](const auto& entry) { return ::kill(entry.first, 0) != 0; });
    if (remaining.empty()) return;
    // Sleeps at most the time left, so the last check is not delayed past the deadline; a negative
    // remainder sleeps not at all.
    std::this_thread::sleep_for(std::min<Clock::duration>(kPollInterval, deadline - Clock::now()));
  }
  // Survivors get SIGKILL, and its result is not checked.
  for (const auto& [target, signalAll] : remaining) send(target, signalAll, SIGKILL);
}

}  // namespace mevaro
