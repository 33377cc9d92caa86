#pragma once

// When and how a run's program is made to end, as data: the driving loop reports what it has
// seen, the schedule answers what to do now and when to ask again. No clock, no I/O.
//
// The policy. When the time limit expires, termination is requested, or the input could not
// be written, the input is closed and, while the program runs, SIGTERM goes out, then SIGKILL
// after the grace period. Once the program has ended its outputs are read until every holder
// has closed them. When termination was requested and they are still open 100 ms after the
// program's end, whatever the program left behind gets SIGTERM, SIGKILL after the grace
// period, and 1 s after that the run stops waiting.
//
// A run that leaves descendants alone (their outputs bounded by `outputsAfterExit`): once the
// program has ended its outputs are read for at most that long and then given up, and
// nothing more is signalled, whatever was requested.

#include <optional>

#include "platform/clock.h"

namespace mevaro {

struct StopPolicy {
  SteadyClock::time_point deadline;     // the run's time limit
  SteadyClock::duration gracePeriod{};  // between SIGTERM and SIGKILL; not negative
  // How long the outputs may stay open after the program's end before a requested termination
  // reaches what it left behind, and how long to wait for them after the final SIGKILL.
  SteadyClock::duration readerSlice = std::chrono::milliseconds(100);
  SteadyClock::duration finalWait = std::chrono::seconds(1);
  // Set when what the program leaves running is not the run's to end (a daemon it starts):
  // how long its outputs are read after the program's end.
  std::optional<SteadyClock::duration> outputsAfterExit{};
};

// What the driving loop has seen so far; every field only ever becomes set.
struct RunEvents {
  bool terminationRequested = false;  // cancellation
  bool inputFailed = false;           // writing the input failed other than by a broken pipe
  std::optional<SteadyClock::time_point> exitedAt;  // when the program's end was seen
  bool outputsClosed = false;                       // both outputs reached their end
};

// One decision. Carry out the flags in their order: report the time-out, close the input,
// send SIGTERM, send SIGKILL; then stop when `done`, else wait for events until `wakeAt`.
struct StopStep {
  bool timeLimitReached = false;  // set once, at the first step at or after the deadline
  bool closeInput = false;
  bool sendTerm = false;
  bool sendKill = false;
  bool done = false;
  SteadyClock::time_point wakeAt = SteadyClock::time_point::max();

  friend bool operator==(const StopStep&, const StopStep&) = default;
};

// A time limit or grace period given in seconds as a steady-clock duration: NaN and negatives
// count as 0, and a cap of about 30 years keeps deadlines from overflowing.
SteadyClock::duration clampedDuration(std::chrono::duration<double> value);

class StopSchedule {
 public:
  explicit StopSchedule(StopPolicy policy) : policy_(policy) {}

  // The decision at `now` (never earlier than the previous call's) given `events`.
  StopStep next(SteadyClock::time_point now, const RunEvents& events);

 private:
  static constexpr SteadyClock::time_point kNever = SteadyClock::time_point::max();
  enum class Stage { waiting, terminated, killed };

  StopPolicy policy_;
  bool deadlinePassed_ = false;
  SteadyClock::time_point terminationSeenAt_ = kNever;  // input closed, SIGTERM sent
  SteadyClock::time_point killAt_ = kNever;             // SIGKILL then if the program still runs
  // After the program's end, while termination is requested and its outputs stay open.
  Stage stage_ = Stage::waiting;
  SteadyClock::time_point nextStageAt_ = kNever;
};

}  // namespace mevaro
