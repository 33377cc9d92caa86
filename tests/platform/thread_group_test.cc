/*
 * Tests ThreadGroup: run starts work on threads the group tracks, running() counts work in
 * progress, and join or destruction waits for all of it, including work that group threads start
 * themselves. With KeepIdle a finished thread is kept to take later work until its idle time runs
 * out, join ends kept threads at once, and a group stays usable after join.
 */
#include "platform/thread_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>
#include "support/eventually.h"

namespace mevaro {
namespace {

using namespace std::chrono_literals;

TEST(ThreadGroupTest, DestructionWaitsForEveryThreadIncludingThoseStartedByTheGroup) {
  std::atomic<int> ran = 0;
  std::mutex mutex;
  std::condition_variable released;
  bool go = false;
  {
    ThreadGroup group;
    for (int i = 0; i < 3; ++i) {
      group.run([&] {
        std::unique_lock lock(mutex);
        // Holds all three threads until running() has been checked, so the count is exactly 3.
        released.wait(lock, [&] { return go; });
        lock.unlock();
        // A thread of the group may start another one.
        group.run([&] {
          std::this_thread::sleep_for(10ms);
          ++ran;
        });
        ++ran;
      });
    }
    EXPECT_EQ(group.running(), 3u);
    {
      std::lock_guard lock(mutex);
      go = true;
    }
    released.notify_all();
  }
  // Three outer and three nested runs: the group's destructor waited for the nested ones too.
  EXPECT_EQ(ran, 6);
}

TEST(ThreadGroupTest, ManyThreadsStartingWorkAtOnceAreAllJoined) {
  ThreadGroup group;
  std::atomic<int> ran = 0;
  std::vector<std::jthread> starters;
  for (int i = 0; i < 4; ++i) {
    starters.emplace_back([&] {
      for (int j = 0; j < 50; ++j) group.run([&] { ++ran; });
    });
  }
  // Clearing the vector joins the jthreads, so all 200 runs have been started before group.join().
  starters.clear();
  group.join();
  EXPECT_EQ(ran, 200);
  EXPECT_EQ(group.running(), 0u);
  // Still usable after a join.
  group.run([&] { ++ran; });
  group.join();
  EXPECT_EQ(ran, 201);
}

TEST(ThreadGroupTest, AKeptThreadTakesTheNextWorkAndEndsWhenItsTimeIsUp) {
  ThreadGroup group(ThreadGroup::KeepIdle{1, 200ms});
  std::mutex mutex;
  std::set<std::thread::id> threads;
  const auto record = [&] {
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  };
  for (int i = 0; i < 5; ++i) {
    group.run(record);
    // Waiting for running() to drop to 0 before the next run lets the one kept thread take it
    // instead of a new thread.
    ASSERT_TRUE(testing::eventually([&] { return group.running() == 0; }));
  }
  EXPECT_EQ(threads.size(), 1u) << "one thread did all the work, one after another";

  // Once the kept thread's time is up it ends, and the next work gets a new thread.
  std::this_thread::sleep_for(400ms);
  group.run(record);
  group.join();
  EXPECT_EQ(threads.size(), 2u);
}

TEST(ThreadGroupTest, JoinEndsKeptThreadsWithoutWaitingForTheirTime) {
  ThreadGroup group(ThreadGroup::KeepIdle{4, std::chrono::hours(1)});
  std::atomic<int> ran = 0;
  for (int i = 0; i < 8; ++i) group.run([&] { ++ran; });
  const auto started = std::chrono::steady_clock::now();
  group.join();
  EXPECT_EQ(ran, 8);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  group.run([&] { ++ran; });  // still usable
  group.join();
  EXPECT_EQ(ran, 9);
}

}  // namespace
}  // namespace mevaro
