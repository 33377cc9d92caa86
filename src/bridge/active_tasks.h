#pragma once

// The registry of running analyses, filled by chat completions and observed by the model.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "analysis/analysis_tool.h"
#include "bridge/task_info.h"
#include "platform/main_thread_executor.h"
#include "platform/uuid.h"

namespace mevaro {

struct BridgeActiveTask {
  UUID id;  // fresh for each completion
  AnalysisTool tool = AnalysisTool::unrecognized;
  std::chrono::system_clock::time_point startedAt;
  std::optional<BridgeTaskInfo> info;  // the decoded header, if valid

  friend bool operator==(const BridgeActiveTask&, const BridgeActiveTask&) = default;
};

// Shared by reference (std::shared_ptr); safe for concurrent use. The observer is never
// called with the lock held.
class BridgeActiveTasks : public std::enable_shared_from_this<BridgeActiveTasks> {
 public:
  using Observer = std::function<void(const std::vector<BridgeActiveTask>&)>;

  static std::shared_ptr<BridgeActiveTasks> create();

  void begin(BridgeActiveTask task);  // appends, then notifies
  void end(const UUID& id);           // removes every task with that id, then notifies
  std::vector<BridgeActiveTask> tasks() const;

  // Installs the one observer, replacing any earlier one: after every change it schedules on
  // `executor` a call of `handler` with the list as it is then (read under the lock). The
  // scheduled work holds the registry weakly. `executor` must outlive the registry.
  void observeOnMainActor(MainThreadExecutor& executor, Observer handler);

 private:
  BridgeActiveTasks() = default;

  mutable std::mutex lock_;
  std::vector<BridgeActiveTask> tasks_;
  Observer observer_;
};

}  // namespace mevaro
