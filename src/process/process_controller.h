#pragma once

// The state of one child run that more than one thread touches: the thread that drives the
// program (runChild), and whoever asks the run to end (the caller's cancellation, a registry
// of running programs). Created anew for every run.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace mevaro {

class ProcessController {
 public:
  // Told when the program starts (its pid, which leads its own group, and how to signal
  // everything of the run) and when the run lets go of it; `run` identifies the run. Both
  // are called on the driving thread, outside the controller's lock.
  struct Registration {
    std::function<void(const void* run, pid_t pid, std::function<void(int)> signalAll)> attached;
    std::function<void(const void* run)> detached;
  };

  // A controller with its wake-up eventfd; the errno of eventfd when it cannot be made.
  [[nodiscard]] static Result<std::unique_ptr<ProcessController>, int> create(
      Registration registration = {});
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

  // The program `pid` leads its own process group, and `signalAll` delivers a signal to
  // everything of the run it reaches. Tells the registration.
  void attach(pid_t pid, std::function<void(int)> signalAll);
  // Sends `signalNumber` through `signalAll`; does nothing once detached. Any thread.
  void signal(int signalNumber) const;
  // The program has ended and its outputs are closed or given up: forget it and tell the
  // registration. Call before collecting the program.
  void detach();

  int wakeFd() const { return wakeFd_.get(); }
  // Empties the wake-up counter after the driving thread woke on it.
  void drainWake() const;

 private:
  ProcessController(UniqueFd wakeFd, Registration registration);

  const UniqueFd wakeFd_;
  const Registration registration_;
  mutable std::mutex lock_;
  pid_t pid_ = 0;
  std::function<void(int)> signalAll_;
  bool shouldTerminate_ = false;
  bool timedOut_ = false;
  bool finished_ = false;
};

}  // namespace mevaro
