#include "platform/termination_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace mevaro {
namespace {

extern "C" void someoneElsesHandler(int) {}

struct sigaction dispositionOf(int signal) {
  struct sigaction current {};
  ::sigaction(signal, nullptr, &current);
  return current;
}

TEST(TerminationSignalsTest, ForwardsEachSignalAndPutsBackWhatItFound) {
  // What a parent or a library may have set before: ignored, someone else's handler, default.
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  struct sigaction handled {};
  handled.sa_handler = someoneElsesHandler;
  handled.sa_flags = SA_RESTART;
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGHUP, &ignored, nullptr), 0);
  ASSERT_EQ(::sigaction(SIGINT, &handled, nullptr), 0);
  ASSERT_EQ(::sigaction(SIGTERM, &byDefault, nullptr), 0);

  auto signals = TerminationSignals::install();
  ASSERT_TRUE(signals.has_value());
  auto second = TerminationSignals::install();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().value(), EBUSY);

  EXPECT_TRUE((*signals)->take().empty());
  std::vector<int> arrived;
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    ::kill(::getpid(), signal);
    // Another thread may be the one to handle it: wait for its byte, at most 5 s.
    pollfd readable{(*signals)->readFd(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 5000), 1);
    for (int taken : (*signals)->take()) arrived.push_back(taken);
  }
  EXPECT_EQ(arrived, (std::vector<int>{SIGTERM, SIGHUP, SIGINT}));
  EXPECT_TRUE((*signals)->take().empty());

  signals->reset();
  EXPECT_EQ(dispositionOf(SIGHUP).sa_handler, SIG_IGN);
  EXPECT_EQ(dispositionOf(SIGINT).sa_handler, &someoneElsesHandler);
  EXPECT_EQ(dispositionOf(SIGTERM).sa_handler, SIG_DFL);
  // Once released, another may take them.
  EXPECT_TRUE(TerminationSignals::install().has_value());
  ::sigaction(SIGHUP, &byDefault, nullptr);
  ::sigaction(SIGINT, &byDefault, nullptr);
}

}  // namespace
}  // namespace mevaro
