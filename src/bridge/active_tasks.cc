#include "bridge/active_tasks.h"

#include <algorithm>
#include <utility>

namespace mevaro {

std::shared_ptr<BridgeActiveTasks> BridgeActiveTasks::create() {
  // The constructor is private so that every registry lives in a shared_ptr, which the
  // observer's weak reference relies on.
  return std::shared_ptr<BridgeActiveTasks>(new BridgeActiveTasks());
}

void BridgeActiveTasks::begin(BridgeActiveTask task) {
  std::vector<BridgeActiveTask> snapshot;
  Observer observer;
  {
    std::lock_guard guard(lock_);
    tasks_.push_back(std::move(task));
    snapshot = tasks_;
    observer = observer_;
  }
  if (observer) observer(snapshot);
}

void BridgeActiveTasks::end(const UUID& id) {
  std::vector<BridgeActiveTask> snapshot;
  Observer observer;
  {
    std::lock_guard guard(lock_);
    std::erase_if(tasks_, [&id](const BridgeActiveTask& task) { return task.id == id; });
    snapshot = tasks_;
    observer = observer_;
  }
  // Told even when nothing was removed, so an observer never misses the end of a run.
  if (observer) observer(snapshot);
}

std::vector<BridgeActiveTask> BridgeActiveTasks::tasks() const {
  std::lock_guard guard(lock_);
  return tasks_;
}

void BridgeActiveTasks::observeOnMainActor(MainThreadExecutor& executor, Observer handler) {
  // The observer ignores the list it is given and reads the registry when the main thread
  // gets to it, so the handler always shows the latest state even when posts pile up. Only a
  // weak reference is kept: posted work must not keep a finished registry alive.
  auto sharedHandler = std::make_shared<const Observer>(std::move(handler));
  Observer observer = [weak = weak_from_this(), sharedHandler,
                       &executor](const std::vector<BridgeActiveTask>&) {
    executor.post([weak, sharedHandler] {
      std::vector<BridgeActiveTask> current;
      {
        const auto self = weak.lock();
        if (!self) return;
        current = self->tasks();
      }
      (*sharedHandler)(current);
    });
  };
  std::lock_guard guard(lock_);
  observer_ = std::move(observer);
}

}  // namespace mevaro
