/*
 * Tests runTool and ProcessResult::errorText by running real programs such as /bin/sh and
 * /bin/sleep under a time limit. Each run is checked for its exit status and both captured
 * outputs, or for the error returned when the program cannot start. The cases cover reading both
 * pipes at once, ending a run that times out with SIGTERM and then SIGKILL, and a background child
 * that keeps the pipes open after its parent has exited.
 */
#include "update/tool_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

namespace mevaro {
namespace {

using namespace std::chrono_literals;

// errorText trims white space at both ends of the error output and falls back to "exit status N"
// when nothing is left; an invalid byte such as 0xff becomes U+FFFD, encoded as EF BF BD.
TEST(ToolProcessTest, ErrorTextIsTheTrimmedErrorOrTheStatus) {
  const struct {
    const char* name;
    ProcessResult result;
    std::string expected;
  } cases[] = {
      {"trimmed", {1, "", " \n disk busy\t\n"}, "disk busy"},
      {"nothing written", {1, "out", ""}, "exit status 1"},
      {"only white space", {7, "", " \n\r\t"}, "exit status 7"},
      {"malformed UTF-8", {1, "", "bad \xff byte"}, "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result.errorText(), c.expected);
  }
}

TEST(ToolProcessTest, CapturesBothOutputsAndTheStatus) {
  // Neither printf adds a newline, so "out" and the echoed "[]\n" join into one output, and exit 3
  // becomes the status.
  const auto result =
      runTool("/bin/sh", {"-c", "printf out; printf err >&2; read x; echo \"[$x]\"; exit 3"}, 10s);
  ASSERT_TRUE(result.has_value());
  // Standard input is the null device: read gets nothing.
  EXPECT_EQ(*result, (ProcessResult{3, "out[]\n", "err"}));
}

TEST(ToolProcessTest, DrainsLargeOutputsOnBothPipesAtOnce) {
  // 300000 bytes on each stream is more than a pipe buffer holds, so reading one pipe to its end
  // before the other would leave the tool blocked on its first write.
  const auto result =
      runTool("/bin/sh", {"-c", "head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero"}, 10s);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->output.size(), 300000u);
  EXPECT_EQ(result->error.size(), 300000u);
}

TEST(ToolProcessTest, TimeOutEndsWithSigtermThenSigkillAndGivesAResult) {
  // A child ended by a signal reports that signal's number as its status.
  const auto polite = runTool("/bin/sleep", {"30"}, 100ms);
  ASSERT_TRUE(polite.has_value());
  EXPECT_EQ(polite->status, SIGTERM);

  // The time limit counts from the start, so on a loaded machine SIGTERM may come before the
  // shell has run its trap; the output tells which of the two the run met.
  const auto start = std::chrono::steady_clock::now();
  // The shell ignores TERM and waits on a 5-second sleep, so only SIGKILL after the grace period
  // can end it within the 10-second bound checked at the end.
  const auto stubborn =
      runTool("/bin/sh", {"-c", "trap '' TERM; echo trapped; sleep 5 & wait; wait"}, 100ms);
  ASSERT_TRUE(stubborn.has_value());
  if (stubborn->output == "trapped\n") {
    EXPECT_EQ(stubborn->status, SIGKILL) << "SIGTERM ignored: SIGKILL after the grace period";
  } else {
    EXPECT_EQ(stubborn->output, "");
    EXPECT_EQ(stubborn->status, SIGTERM) << "ended before its trap";
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ToolProcessTest, AToolThatCannotStartIsAnError) {
  const auto result = runTool("/nonexistent/tool", {}, 1s);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(result.error().path, "/nonexistent/tool");
}

TEST(ToolProcessTest, ADaemonHoldingTheOutputsDelaysTheResultOnlyBriefly) {
  const auto start = std::chrono::steady_clock::now();
  // The background sleep inherits both pipes and holds them open for 3 seconds after the shell
  // exits, but the result must still arrive within 5 seconds.
  const auto result = runTool("/bin/sh", {"-c", "sleep 3 & echo started"}, 20s);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->output, "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace mevaro
