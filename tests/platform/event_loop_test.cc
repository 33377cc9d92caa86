#include "platform/event_loop.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace mevaro {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<EventLoop> makeLoop() {
  auto loop = EventLoop::create();
  EXPECT_TRUE(loop.has_value());
  return std::move(*loop);
}

TEST(EventLoopTest, RunsPostedWorkInOrderAndDelayedWorkByDueTime) {
  auto loop = makeLoop();
  std::vector<std::string> order;
  const auto began = std::chrono::steady_clock::now();
  loop->postAfter(60ms, [&] {
    order.push_back("late");
    loop->quit();
  });
  loop->postAfter(20ms, [&] { order.push_back("early"); });
  loop->post([&] {
    order.push_back("first");
    loop->post([&] { order.push_back("posted by work"); });
  });
  loop->post([&] { order.push_back("second"); });
  loop->run();
  EXPECT_GE(std::chrono::steady_clock::now() - began, 60ms);
  // On a loaded machine the early timer may already be due when the loop starts, so it may
  // run before the posted work; posted work keeps its order and timers keep theirs.
  std::vector<std::string> posted;
  std::vector<std::string> timed;
  for (const std::string& entry : order) {
    (entry == "early" || entry == "late" ? timed : posted).push_back(entry);
  }
  EXPECT_EQ(posted, (std::vector<std::string>{"first", "second", "posted by work"}));
  EXPECT_EQ(timed, (std::vector<std::string>{"early", "late"}));
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.back(), "late");
}

TEST(EventLoopTest, OtherThreadsPostAndQuit) {
  auto loop = makeLoop();
  int ran = 0;
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 100; ++j) loop->post([&] { ++ran; });
    });
  }
  threads.clear();  // joins
  std::jthread quitter([&] {
    std::this_thread::sleep_for(20ms);
    loop->quit();
  });
  loop->run();
  EXPECT_EQ(ran, 400);
}

TEST(EventLoopTest, QuitKeepsUnreachedWorkForTheNextRun) {
  auto loop = makeLoop();
  std::vector<int> order;
  loop->post([&] {
    order.push_back(1);
    loop->quit();
  });
  loop->post([&] { order.push_back(2); });
  loop->run();
  EXPECT_EQ(order, std::vector<int>{1});
  loop->post([&] { loop->quit(); });
  loop->run();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(EventLoopTest, TerminationSignalsRunTheHandlerOnTheLoop) {
  auto loop = makeLoop();
  std::vector<int> received;
  const auto loopThread = std::this_thread::get_id();
  ASSERT_TRUE(loop->handleTerminationSignals([&](int signal) {
                    EXPECT_EQ(std::this_thread::get_id(), loopThread);
                    received.push_back(signal);
                    if (received.size() == 3) loop->quit();
                  })
                  .has_value());
  auto second = makeLoop();
  auto refused = second->handleTerminationSignals([](int) {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().value(), EBUSY);

  // Arriving on another thread than the loop's, as a signal to the process may. Sent to that
  // thread itself: a signal sent to the process may land on a thread of the thread sanitizer's
  // runtime, which never runs the handler.
  std::jthread sender([] {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      pthread_kill(pthread_self(), signal);
      std::this_thread::sleep_for(5ms);
    }
  });
  loop->run();
  // Each signal reaches the handler; signals of different kinds that arrive before the loop
  // gets to them are not kept in their order, as the system does not keep it either.
  std::sort(received.begin(), received.end());
  EXPECT_EQ(received, (std::vector<int>{SIGHUP, SIGINT, SIGTERM}));

  // Once the loop is gone the previous dispositions are back, and another loop may take over.
  loop.reset();
  struct sigaction current {};
  sigaction(SIGTERM, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
  EXPECT_TRUE(second->handleTerminationSignals([](int) {}).has_value());
}

TEST(EventLoopTest, WritesToABrokenPipeReportEPIPEOnceSIGPIPEIsIgnored) {
  ignoreBrokenPipeSignals();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  const char byte = 'x';
  EXPECT_EQ(write(fds[1], &byte, 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);
}

}  // namespace
}  // namespace mevaro
