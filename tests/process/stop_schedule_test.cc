/*
 * Replays scripted moments against StopSchedule::next, which turns the run's events at a given
 * time into a StopStep: whether the time limit was hit, whether to close input, send SIGTERM or
 * SIGKILL, whether the run is done, and when to wake next. Each case builds one policy, with a
 * time limit 10 s after FakeClock::kStart, a grace period and an optional outputsAfterExit. It
 * then feeds its moments in order to a single schedule, so each expected step depends on what the
 * earlier calls decided.
 */
#include "process/stop_schedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <vector>

#include "support/fake_clock.h"

namespace mevaro {

// Prints only the flags that are set, plus the wake time as ms after kStart; a wakeAt of max()
// means no wake-up and is left out. This lets a failing EXPECT_EQ show readable steps.
std::ostream& operator<<(std::ostream& out, const StopStep& step) {
  out << "{";
  if (step.timeLimitReached) out << " time-limit";
  if (step.closeInput) out << " close-input";
  if (step.sendTerm) out << " SIGTERM";
  if (step.sendKill) out << " SIGKILL";
  if (step.done) out << " done";
  if (step.wakeAt != SteadyClock::time_point::max()) {
    out << " wake at +"
        << std::chrono::duration_cast<std::chrono::milliseconds>(step.wakeAt -
                                                                 testing::FakeClock::kStart)
               .count()
        << " ms";
  }
  return out << " }";
}

namespace {

using std::chrono::milliseconds;
using testing::FakeClock;
// -1 marks an unset time, because 0 ms is itself a valid moment.
constexpr long kNever = -1;

// What the loop reports at `at` ms after the start, and the step it must get back.
struct Moment {
  // `at` is the call's time, in ms after kStart. `exitedAt` is the program's exit time and is
  // repeated on every later moment, as the loop keeps reporting it.
  long at;
  bool cancelled = false;
  bool inputFailed = false;
  long exitedAt = kNever;
  bool outputsClosed = false;
  // The expected step.
  bool limit = false;
  bool close = false;
  bool term = false;
  bool kill = false;
  bool done = false;
  // The expected wake time, in ms; it is not used when `done` is set.
  long wake = kNever;
};

SteadyClock::time_point after(long ms) { return FakeClock::kStart + milliseconds(ms); }

// Worked example: cancelled at 300 with a 2000 ms grace period gives SIGTERM and a wake at 2300.
// In the case where outputs stay open, the program exits at 350 and the schedule waits until 450;
// it then sends SIGTERM again with a wake at 2450, and SIGKILL at 2450 with a wake at 3450. With
// outputsAfterExit set to 1000, an exit at 100 gives a wake at 1100.
TEST(StopScheduleTest, DecidesEachStepOfEndingARun) {
  // Time limit at 10 s, grace period 2 s unless a case says otherwise.
  static const struct {
    const char* name;
    long graceMs;
    std::vector<Moment> moments;
    // kNever leaves outputsAfterExit at the policy's own default.
    long outputsAfterExitMs = kNever;  // set: what the program leaves running is not ours
  } kCases[] = {
      {"program ends by itself",
       2000,
       {{.at = 0, .wake = 10000},
        {.at = 500, .exitedAt = 500, .outputsClosed = true, .done = true}}},
      {"time limit: SIGTERM, then SIGKILL after the grace period",
       2000,
       {{.at = 0, .wake = 10000},
        {.at = 10000, .limit = true, .close = true, .term = true, .wake = 12000},
        {.at = 12000, .kill = true},
        {.at = 12010, .exitedAt = 12010, .outputsClosed = true, .done = true}}},
      {"a grace period of 0 sends both signals at once",
       0,
       {{.at = 10000, .limit = true, .close = true, .term = true, .kill = true}}},
      {"a program that obeys SIGTERM gets no SIGKILL",
       2000,
       {{.at = 10000, .limit = true, .close = true, .term = true, .wake = 12000},
        {.at = 10500, .exitedAt = 10500, .outputsClosed = true, .done = true}}},
      {"cancellation",
       2000,
       {{.at = 300, .cancelled = true, .close = true, .term = true, .wake = 2300},
        {.at = 400, .cancelled = true, .exitedAt = 400, .outputsClosed = true, .done = true}}},
      {"an input failure ends the run like a cancellation",
       2000,
       {{.at = 100, .inputFailed = true, .close = true, .term = true, .wake = 2100}}},
      {"a descendant holds the outputs: nothing is signalled before the limit",
       2000,
       {{.at = 100, .exitedAt = 100, .wake = 10000},
        {.at = 10000, .exitedAt = 100, .limit = true, .close = true, .term = true, .wake = 12000},
        {.at = 12000, .exitedAt = 100, .kill = true, .wake = 13000},
        {.at = 13000, .exitedAt = 100, .done = true}}},
      {"cancelled, then the outputs stay open 100 ms after the program's end",
       2000,
       {{.at = 300, .cancelled = true, .close = true, .term = true, .wake = 2300},
        {.at = 350, .cancelled = true, .exitedAt = 350, .wake = 450},
        {.at = 450, .cancelled = true, .exitedAt = 350, .term = true, .wake = 2450},
        {.at = 2450, .cancelled = true, .exitedAt = 350, .kill = true, .wake = 3450},
        {.at = 2500, .cancelled = true, .exitedAt = 350, .outputsClosed = true, .done = true}}},
      {"a daemon holds the outputs: they are given up after the wait, unsignalled",
       2000,
       {{.at = 100, .exitedAt = 100, .wake = 1100},
        {.at = 600, .cancelled = true, .exitedAt = 100, .close = true, .wake = 1100},
        {.at = 1100, .cancelled = true, .exitedAt = 100, .done = true}},
       1000},
      {"a daemon's hold: the time limit after the program's end signals nothing",
       2000,
       {{.at = 9500, .exitedAt = 9500, .wake = 10500},
        {.at = 10000, .exitedAt = 9500, .limit = true, .close = true, .wake = 10500},
        {.at = 10200, .exitedAt = 9500, .outputsClosed = true, .done = true}},
       1000},
      {"a time limit before the end still stops a program whose daemons are left alone",
       2000,
       {{.at = 10000, .limit = true, .close = true, .term = true, .wake = 12000},
        {.at = 12000, .kill = true},
        {.at = 12005, .exitedAt = 12005, .wake = 13005}},
       1000},
      {"a wake-up before anything is due changes nothing",
       2000,
       {{.at = 300, .cancelled = true, .close = true, .term = true, .wake = 2300},
        {.at = 1000, .cancelled = true, .wake = 2300}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    // The time limit is an absolute point, 10000 ms after kStart, while the grace period is a
    // duration.
    StopPolicy policy{after(10000), milliseconds(c.graceMs)};
    if (c.outputsAfterExitMs != kNever) policy.outputsAfterExit = milliseconds(c.outputsAfterExitMs);
    StopSchedule schedule(policy);
    for (const Moment& m : c.moments) {
      SCOPED_TRACE(m.at);
      // The clock is moved first and clock.now() is passed to next, so each call sees exactly the
      // moment's time.
      clock.set(after(m.at));
      RunEvents events;
      events.terminationRequested = m.cancelled;
      events.inputFailed = m.inputFailed;
      if (m.exitedAt != kNever) events.exitedAt = after(m.exitedAt);
      events.outputsClosed = m.outputsClosed;
      StopStep expected;
      expected.timeLimitReached = m.limit;
      expected.closeInput = m.close;
      expected.sendTerm = m.term;
      expected.sendKill = m.kill;
      expected.done = m.done;
      // For a finished step, wakeAt keeps StopStep's default, so a done moment's wake field is
      // never compared.
      if (m.wake != kNever && !m.done) expected.wakeAt = after(m.wake);
      // The same schedule object is reused across the case's moments, so its earlier decisions
      // (such as SIGTERM already sent) shape this step.
      EXPECT_EQ(schedule.next(clock.now(), events), expected);
    }
  }
}

}  // namespace
}  // namespace mevaro
