/*
 * Tests the parsing of /proc stat text. startTicksFromStat takes field 22, counted from after the
 * command name's closing parenthesis, and bootTimeFromProcStat takes the value on the btime line.
 * processStartTime gives nothing for ids below one or for processes that no longer exist.
 */
#include "platform/process_start_time.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace mevaro {
namespace {

TEST(ProcessStartTimeTest, ReadsFieldTwentyTwoAfterTheCommandName) {
  // With the pid as field 1 and the name as field 2, 98765 is field 22. In the second case the
  // name "a) b (c" holds spaces and parentheses, so the name has to end at the last ')'.
  static const struct {
    const char* name;
    const char* stat;
    std::optional<unsigned long long> ticks;
  } kCases[] = {
      {"plain", "42 (bash) S 1 42 42 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0 98765 1 2", 98765},
      {"command with spaces and parentheses",
       "42 (a) b (c) S 1 42 42 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0 12345 1 2\n", 12345},
      {"too few fields", "42 (x) S 1 42 42", std::nullopt},
      {"not a number", "42 (x) S 1 42 42 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0 12z 1",
       std::nullopt},
      {"no command name", "42 x S 1", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(startTicksFromStat(c.stat), c.ticks);
  }
  EXPECT_EQ(bootTimeFromProcStat("cpu  1 2 3\nintr 5\nbtime 1741079700\nprocesses 9\n"),
            1741079700);
  EXPECT_EQ(bootTimeFromProcStat("cpu  1 2 3\n"), std::nullopt);
}

TEST(ProcessStartTimeTest, IdentifiersBelowOneAndMissingProcessesGiveNothing) {
  EXPECT_EQ(processStartTime(0), std::nullopt);
  EXPECT_EQ(processStartTime(-5), std::nullopt);

  // A child that has been collected no longer exists.
  const pid_t child = fork();
  // The child leaves at once, and _exit skips the exit handlers it inherited from the test
  // process.
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_EQ(processStartTime(child), std::nullopt);
}

}  // namespace
}  // namespace mevaro
