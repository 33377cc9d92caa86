#include "platform/process_state.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace mevaro {
namespace {

TEST(ProcessStateTest, ReadsTheStateAfterTheLastParenthesis) {
  EXPECT_EQ(stateFromStat("42 (sh) S 1 42 42 0"), 'S');
  EXPECT_EQ(stateFromStat("42 (a) Z) Z 1 42"), 'Z');  // a command name holding ") Z"
  EXPECT_EQ(stateFromStat("42 (sh)"), std::nullopt);
  EXPECT_EQ(stateFromStat(""), std::nullopt);
}

// A zombie still answers kill(pid, 0); it has ended all the same.
TEST(ProcessStateTest, AZombieHasEndedARunningChildHasNot) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  EXPECT_FALSE(processHasEnded(child));
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  siginfo_t info{};
  // Waits for the end without collecting the child, so it stays a zombie.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(::kill(child, 0), 0);
  EXPECT_TRUE(processHasEnded(child));
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(processHasEnded(child));
  EXPECT_TRUE(processHasEnded(0));
}

}  // namespace
}  // namespace mevaro
