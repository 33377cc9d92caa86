#pragma once

// Internal to the process runner. The state of one run that more than one thread touches:
// the thread that drives the program, and whoever asks the run to end (the caller's
// cancellation). Created anew for every run.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>

#include "platform/unique_fd.h"

namespace mevaro {

class ProcessController {
 public:
  // `wakeFd` is an eventfd the controller owns from now on; the driving thread polls it, and
  // requestTermination() makes it readable.
  explicit ProcessController(int wakeFd);
  ~ProcessController();
  ProcessController(const ProcessController&) = delete;
  ProcessController& operator=(const ProcessController&) = delete;

  // Any thread, at any time, also before the program starts: asks the run to end and wakes
  // the driving thread, which then signals the program. Stays requested.
  void requestTermination();
  bool shouldTerminate() const;

  // The time limit expired. Decided once: the run counts as timed out when the program has
  // not been detached yet. Also requests termination.
  void markTimedOut();
  bool timedOut() const;

  // The program `pid` leads its own process group, and `signalAll` delivers a signal to that
  // group and to every other descendant of the program. The group is registered with
  // RunningAnalysisProcesses, which ends the run through `signalAll`.
  void attach(pid_t pid, std::function<void(int)> signalAll);
  // Sends `signalNumber` through `signalAll`; does nothing once detached. Any thread.
  void signal(int signalNumber) const;
  // The program has ended and its outputs are closed or given up: forget it and remove the
  // registry entry. Call before collecting the program.
  void detach();

  int wakeFd() const { return wakeFd_.get(); }
  // Empties the wake-up counter after the driving thread woke on it.
  void drainWake() const;

 private:
  const UniqueFd wakeFd_;
  mutable std::mutex lock_;
  pid_t pid_ = 0;
  std::function<void(int)> signalAll_;
  bool shouldTerminate_ = false;
  bool timedOut_ = false;
  bool finished_ = false;
};

}  // namespace mevaro
