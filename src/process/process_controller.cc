/*
 * Implements the state shared by a run's driving thread and the threads that may end it. One mutex
 * guards the termination, timeout and finished flags together with the program's pid and
 * signalling function. create makes a nonblocking eventfd: requestTermination writes to it, and
 * the driving thread waits on it and then empties it with drainWake. attach and detach bracket the
 * program's life, and signal forwards only in between. Registration callbacks run after the lock
 * is released.
 */
#include "process/process_controller.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include <utility>

namespace mevaro {

Result<std::unique_ptr<ProcessController>, int> ProcessController::create(
    Registration registration) {
  UniqueFd wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wakeFd) return makeUnexpected(errno);
  return std::unique_ptr<ProcessController>(
      new ProcessController(std::move(wakeFd), std::move(registration)));
}

ProcessController::ProcessController(UniqueFd wakeFd, Registration registration)
    : wakeFd_(std::move(wakeFd)), registration_(std::move(registration)) {}

ProcessController::~ProcessController() = default;

void ProcessController::requestTermination() {
  {
    std::lock_guard guard(lock_);
    shouldTerminate_ = true;
  }
  // Cannot block: the counter would have to reach its maximum first.
  ::eventfd_write(wakeFd_.get(), 1);
}

bool ProcessController::shouldTerminate() const {
  std::lock_guard guard(lock_);
  return shouldTerminate_;
}

void ProcessController::markTimedOut() {
  std::lock_guard guard(lock_);
  // A limit that expires after detach() leaves timedOut_ false but still sets shouldTerminate_.
  timedOut_ = !finished_;
  shouldTerminate_ = true;
}

bool ProcessController::timedOut() const {
  std::lock_guard guard(lock_);
  return timedOut_;
}

void ProcessController::attach(pid_t pid, std::function<void(int)> signalAll) {
  {
    std::lock_guard guard(lock_);
    pid_ = pid;
    // Copied rather than moved, because the original is handed on to the registration below.
    signalAll_ = signalAll;
  }
  if (registration_.attached) registration_.attached(this, pid, std::move(signalAll));
}

void ProcessController::signal(int signalNumber) const {
  std::function<void(int)> signalAll;
  {
    std::lock_guard guard(lock_);
    // The function is copied out under the lock and called after it, so delivering a signal never
    // holds lock_.
    if (pid_ > 0) signalAll = signalAll_;
  }
  if (signalAll) signalAll(signalNumber);
}

void ProcessController::detach() {
  {
    std::lock_guard guard(lock_);
    pid_ = 0;
    signalAll_ = nullptr;
    // From here on signal() finds pid_ at 0 and sends nothing.
    finished_ = true;
  }
  if (registration_.detached) registration_.detached(this);
}

void ProcessController::drainWake() const {
  // Reading an eventfd resets its counter to zero. On an empty counter the nonblocking read fails
  // instead of blocking.
  eventfd_t ignored = 0;
  ::eventfd_read(wakeFd_.get(), &ignored);
}

}  // namespace mevaro
