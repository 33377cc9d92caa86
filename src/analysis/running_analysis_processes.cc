#include "analysis/running_analysis_processes.h"

#include <signal.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace mevaro {

namespace {

struct Registry {
  std::mutex lock;
  std::map<const void*, std::int32_t> targets;
};

Registry& registry() {
  // Never destroyed: runs on other threads may still deregister while the process exits.
  static Registry* const instance = new Registry;
  return *instance;
}

}  // namespace

void RunningAnalysisProcesses::setTarget(const void* run, std::int32_t target) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  r.targets[run] = target;
}

void RunningAnalysisProcesses::removeTarget(const void* run) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  r.targets.erase(run);
}

std::vector<std::int32_t> RunningAnalysisProcesses::targets() {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  std::vector<std::int32_t> result;
  result.reserve(r.targets.size());
  for (const auto& entry : r.targets) result.push_back(entry.second);
  return result;
}

void RunningAnalysisProcesses::terminateAll(std::chrono::duration<double> gracePeriod) {
  std::set<std::int32_t> remaining;
  for (std::int32_t target : targets()) remaining.insert(target);
  if (remaining.empty()) return;

  for (std::int32_t target : remaining) ::kill(target, SIGTERM);

  using Clock = std::chrono::steady_clock;
  // Cap absurd values so the deadline cannot overflow; NaN and negatives count as 0.
  const double seconds = gracePeriod.count() > 0 ? std::min(gracePeriod.count(), 1e9) : 0.0;
  const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                        std::chrono::duration<double>(seconds));
  constexpr auto kPollInterval = std::chrono::milliseconds(50);
  while (Clock::now() < deadline) {
    std::erase_if(remaining, [](std::int32_t target) { return ::kill(target, 0) != 0; });
    if (remaining.empty()) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(kPollInterval, deadline - Clock::now()));
  }
  for (std::int32_t target : remaining) ::kill(target, SIGKILL);
}

}  // namespace mevaro
