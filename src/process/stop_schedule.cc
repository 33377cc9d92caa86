/*
 * Decides, one call at a time, which stop actions a run takes next and when to call again. Its
 * state carries the deadline, the first termination trigger, a pending kill time, and a
 * three-stage drain for descendants that may still hold the outputs after the program exits.
 */
#include "process/stop_schedule.h"

#include <algorithm>

namespace mevaro {

SteadyClock::duration clampedDuration(std::chrono::duration<double> value) {
  // Negative and NaN values become zero, and large ones are capped at 1e9 seconds before the
  // integer cast.
  const double seconds = value.count() > 0 ? std::min(value.count(), 1e9) : 0.0;
  return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

StopStep StopSchedule::next(SteadyClock::time_point now, const RunEvents& events) {
  StopStep step;
  // deadlinePassed_ makes timeLimitReached appear on one step only.
  if (!deadlinePassed_ && now >= policy_.deadline) {
    deadlinePassed_ = true;
    step.timeLimitReached = true;
  }
  const bool exited = events.exitedAt.has_value();
  // Recorded once, so closeInput and the first SIGTERM are sent at most once.
  if (terminationSeenAt_ == kNever &&
      (deadlinePassed_ || events.terminationRequested || events.inputFailed)) {
    terminationSeenAt_ = now;
    step.closeInput = true;
    if (!exited) {
      step.sendTerm = true;
      killAt_ = now + policy_.gracePeriod;
    }
  }
  // Once the program has exited, any pending kill from the grace period is cancelled.
  if (exited) killAt_ = kNever;
  if (now >= killAt_) {
    step.sendKill = true;
    killAt_ = kNever;
  }
  if (exited && events.outputsClosed) {
    step.done = true;
    return step;
  }
  // With outputsAfterExit set, the wait is bounded from the exit time and the staged signals are
  // skipped.
  if (exited && policy_.outputsAfterExit) {
    const SteadyClock::time_point givenUpAt = *events.exitedAt + *policy_.outputsAfterExit;
    step.done = now >= givenUpAt;
    if (!step.done) step.wakeAt = givenUpAt;
    return step;
  }
  if (exited && terminationSeenAt_ != kNever) {
    // Descendants may hold the outputs open: give them a moment after the program's end to
    // close them, then end whatever remains.
    if (nextStageAt_ == kNever && stage_ == Stage::waiting) {
      // Example: exit at 10 s, readerSlice 1 s, termination seen at 12 s gives 12 s; if
      // termination was seen at 5 s, the result is 11 s.
      nextStageAt_ = std::max(*events.exitedAt + policy_.readerSlice, terminationSeenAt_);
    }
    if (now >= nextStageAt_) {
      // In order: SIGTERM, then SIGKILL after gracePeriod, then done after finalWait.
      switch (stage_) {
        case Stage::waiting:
          step.sendTerm = true;
          stage_ = Stage::terminated;
          nextStageAt_ = now + policy_.gracePeriod;
          break;
        case Stage::terminated:
          step.sendKill = true;
          stage_ = Stage::killed;
          nextStageAt_ = now + policy_.finalWait;
          break;
        case Stage::killed:
          step.done = true;
          return step;
      }
    }
  }
  step.wakeAt = std::min({deadlinePassed_ ? kNever : policy_.deadline, killAt_, nextStageAt_});
  return step;
}

}  // namespace mevaro
