/*
 * Tests the registry of running bridge tasks: begin() adds a task, end() removes every task with
 * that id, and tasks() returns the list in the order the tasks began. An observer set with
 * observeOnMainActor() gets one posted call on the executor for each begin() or end(), even one
 * that removes nothing. Each call reads the list when it runs, not when it was posted. Two test
 * executors stand in for the main thread: one queues the work until the test drains it, the other
 * runs it at once.
 */
#include "bridge/active_tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace mevaro {
namespace {

using Tasks = std::vector<BridgeActiveTask>;

// Queues posted work until the test runs it, as the main thread would later. Thread-safe.
class QueuedExecutor : public MainThreadExecutor {
 public:
  void post(std::function<void()> work) override {
    std::lock_guard guard(mutex_);
    queue_.push_back(std::move(work));
  }
  // The delay is ignored, so delayed work joins the same queue and runs on the next runAll().
  void postAfter(std::chrono::milliseconds, std::function<void()> work) override {
    post(std::move(work));
  }
  std::size_t pending() const {
    std::lock_guard guard(mutex_);
    return queue_.size();
  }
  // Runs queued work, outside the queue's lock, until none is left.
  void runAll() {
    for (;;) {
      std::vector<std::function<void()>> batch;
      {
        std::lock_guard guard(mutex_);
        batch.swap(queue_);
      }
      if (batch.empty()) return;
      for (auto& work : batch) work();
    }
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::function<void()>> queue_;
};

// Runs posted work at once, on the posting thread.
class InlineExecutor : public MainThreadExecutor {
 public:
  void post(std::function<void()> work) override { work(); }
  void postAfter(std::chrono::milliseconds, std::function<void()> work) override { work(); }
};

// Each call takes a fresh random id, so two tasks made here never compare equal unless the test
// copies an id.
BridgeActiveTask makeTask(AnalysisTool tool = AnalysisTool::claude) {
  return BridgeActiveTask{UUID::random(), tool, std::chrono::system_clock::now(),
                          BridgeTaskInfo{"Weekly sync", 2, 5}};
}

TEST(BridgeActiveTasksTest, KeepsOrderOfBeginAndEndRemovesEveryMatch) {
  const auto registry = BridgeActiveTasks::create();
  const BridgeActiveTask a = makeTask(AnalysisTool::claude);
  const BridgeActiveTask b = makeTask(AnalysisTool::codex);
  const BridgeActiveTask c = makeTask(AnalysisTool::localCommand);
  // bAgain shares b's id but has another tool, so end(b.id) below must remove both entries.
  BridgeActiveTask bAgain = makeTask(AnalysisTool::antigravity);
  bAgain.id = b.id;

  for (const auto& task : {a, b, c, bAgain}) registry->begin(task);
  EXPECT_EQ(registry->tasks(), (Tasks{a, b, c, bAgain}));
  registry->end(b.id);
  EXPECT_EQ(registry->tasks(), (Tasks{a, c}));
  registry->end(UUID::random());
  EXPECT_EQ(registry->tasks(), (Tasks{a, c}));
}

TEST(BridgeActiveTasksTest, HandlerRunsOnTheExecutorWithTheLatestList) {
  QueuedExecutor executor;
  const auto registry = BridgeActiveTasks::create();
  std::vector<Tasks> seen;
  registry->observeOnMainActor(executor, [&seen](const Tasks& tasks) { seen.push_back(tasks); });
  EXPECT_EQ(executor.pending(), 0u);

  const BridgeActiveTask a = makeTask();
  const BridgeActiveTask b = makeTask();
  registry->begin(a);
  registry->begin(b);
  registry->end(UUID::random());  // nothing to remove, still a change to report
  registry->end(a.id);
  EXPECT_TRUE(seen.empty());
  // Four changes give four posted calls, and none has run yet.
  EXPECT_EQ(executor.pending(), 4u);

  executor.runAll();
  // Every call reads the list when it runs, so all four see the final state {b}, not the state at
  // the time of their change.
  EXPECT_EQ(seen, (std::vector<Tasks>(4, Tasks{b})));

  seen.clear();
  registry->end(b.id);
  executor.runAll();
  EXPECT_EQ(seen, (std::vector<Tasks>{Tasks{}}));
}

TEST(BridgeActiveTasksTest, NewObserverReplacesTheOldOne) {
  QueuedExecutor executor;
  const auto registry = BridgeActiveTasks::create();
  int first = 0;
  int second = 0;
  registry->observeOnMainActor(executor, [&first](const Tasks&) { ++first; });
  registry->observeOnMainActor(executor, [&second](const Tasks&) { ++second; });
  registry->begin(makeTask());
  executor.runAll();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST(BridgeActiveTasksTest, PostedWorkHoldsTheRegistryWeakly) {
  QueuedExecutor executor;
  auto registry = BridgeActiveTasks::create();
  int calls = 0;
  registry->observeOnMainActor(executor, [&calls](const Tasks&) { ++calls; });
  registry->begin(makeTask());
  const std::weak_ptr<BridgeActiveTasks> weak = registry;
  // Dropping the last owner destroys the registry while its posted work is still queued. That work
  // then finds the registry gone and skips the handler, so calls stays 0.
  registry.reset();
  EXPECT_TRUE(weak.expired());
  executor.runAll();
  EXPECT_EQ(calls, 0);
}

TEST(BridgeActiveTasksTest, ObserverIsCalledWithoutTheLockHeld) {
  // With work run at once, the posted read of the list happens inside begin and end; it
  // would deadlock if they still held the lock. Run them on a thread so a deadlock fails the
  // test instead of hanging it.
  auto executor = std::make_shared<InlineExecutor>();
  const auto registry = BridgeActiveTasks::create();
  auto seen = std::make_shared<std::vector<Tasks>>();
  registry->observeOnMainActor(*executor, [seen](const Tasks& tasks) { seen->push_back(tasks); });
  const BridgeActiveTask a = makeTask();

  std::promise<void> done;
  auto finished = done.get_future();
  std::thread([registry, executor, a, done = std::move(done)]() mutable {
    registry->begin(a);
    registry->end(a.id);
    done.set_value();
  }).detach();
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(*seen, (std::vector<Tasks>{Tasks{a}, Tasks{}}));
}

TEST(BridgeActiveTasksTest, ConcurrentBeginAndEnd) {
  constexpr int kThreads = 8;
  constexpr int kRunsPerThread = 200;
  QueuedExecutor executor;
  const auto registry = BridgeActiveTasks::create();
  std::vector<Tasks> seen;
  registry->observeOnMainActor(executor, [&seen](const Tasks& tasks) { seen.push_back(tasks); });

  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&registry, &running] {
      for (int i = 0; i < kRunsPerThread; ++i) {
        const BridgeActiveTask task = makeTask();
        registry->begin(task);
        const Tasks now = registry->tasks();
        // The thread's own task must be visible between its begin() and its end(), whatever the
        // other threads do.
        EXPECT_NE(std::find(now.begin(), now.end(), task), now.end());
        registry->end(task.id);
      }
      --running;
    });
  }
  // The main thread keeps draining while the workers run, as the real one would.
  while (running > 0) {
    executor.runAll();
    std::this_thread::yield();
  }
  for (auto& thread : threads) thread.join();
  executor.runAll();

  EXPECT_TRUE(registry->tasks().empty());
  // 8 threads times 200 runs times 2 changes gives 3200 posted calls, one for each begin() and
  // each end().
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(2 * kThreads * kRunsPerThread));
  EXPECT_TRUE(seen.back().empty());
  for (const Tasks& tasks : seen) {
    // Each thread holds at most one task at a time, so no list read on the main thread can exceed
    // 8 tasks or repeat an id.
    ASSERT_LE(tasks.size(), static_cast<std::size_t>(kThreads));
    std::set<UUID> ids;
    for (const auto& task : tasks) ids.insert(task.id);
    ASSERT_EQ(ids.size(), tasks.size());
  }
}

}  // namespace
}  // namespace mevaro
