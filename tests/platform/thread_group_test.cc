#include "platform/thread_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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
  starters.clear();
  group.join();
  EXPECT_EQ(ran, 200);
  EXPECT_EQ(group.running(), 0u);
  // Still usable after a join.
  group.run([&] { ++ran; });
  group.join();
  EXPECT_EQ(ran, 201);
}

}  // namespace
}  // namespace mevaro
