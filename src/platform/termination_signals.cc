/*
 * Routes SIGTERM, SIGINT and SIGHUP into a non-blocking pipe: install() claims a process-wide
 * slot, publishes the pipe's write end to the handler, then installs the handler, saving each old
 * disposition. The handler writes one byte per signal, and take() drains those bytes from the read
 * end. Destruction restores the dispositions, then frees the slot.
 */
#include "platform/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

namespace mevaro {

namespace {

constexpr std::array<int, 3> kTerminationSignals{SIGTERM, SIGINT, SIGHUP};

// The pipe's write end while an object holds the signals, else -1. Read by the handler, so
// a lock-free atomic.
std::atomic<int> gWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);
// Set while an object lives; a second install() sees true and fails with EBUSY.
std::atomic<bool> gTaken{false};

extern "C" void forwardTerminationSignal(int signal) {
  // Saved and put back so the write, whether it works or fails, leaves errno as the interrupted
  // code had it.
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  // A full pipe already holds more notices than anyone acts on; losing this one is fine.
  [[maybe_unused]] const ssize_t written = ::write(gWriteEnd.load(), &byte, 1);
  errno = saved;
}

}  // namespace

struct TerminationSignals::Previous {
  std::array<struct sigaction, kTerminationSignals.size()> actions{};
  std::size_t installed = 0;  // how many of kTerminationSignals carry our handler

  // Only the first `installed` entries were filled by sigaction, so a partial install puts back
  // just those.
  void restore() {
    for (std::size_t i = 0; i < installed; ++i) {
      ::sigaction(kTerminationSignals[i], &actions[i], nullptr);
    }
    installed = 0;
  }
};

Result<std::unique_ptr<TerminationSignals>, std::error_code> TerminationSignals::install() {
  const auto systemError = [](int error) {
    return makeUnexpected(std::error_code(error, std::system_category()));
  };
  bool expected = false;
  if (!gTaken.compare_exchange_strong(expected, true)) return systemError(EBUSY);

  std::unique_ptr<TerminationSignals> signals(new TerminationSignals);
  signals->previous_ = std::make_unique<Previous>();
  std::array<int, 2> ends{-1, -1};
  if (::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    const int error = errno;
    gTaken.store(false);
    return systemError(error);
  }
  signals->readEnd_.reset(ends[0]);
  signals->writeEnd_.reset(ends[1]);
  // Published before any handler is installed, so a signal that arrives during the loop below
  // already finds the pipe.
  gWriteEnd.store(ends[1]);

  struct sigaction action {};
  action.sa_handler = forwardTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  Previous& previous = *signals->previous_;
  for (std::size_t i = 0; i < kTerminationSignals.size(); ++i) {
    if (::sigaction(kTerminationSignals[i], &action, &previous.actions[i]) != 0) {
      const int error = errno;
      signals.reset();  // puts back what was installed so far
      return systemError(error);
    }
    previous.installed = i + 1;
  }
  return signals;
}

TerminationSignals::~TerminationSignals() {
  if (previous_) previous_->restore();
  gWriteEnd.store(-1);
  gTaken.store(false);
}

std::vector<int> TerminationSignals::take() {
  std::vector<int> arrived;
  std::array<unsigned char, 64> bytes{};
  for (;;) {
    const ssize_t count = ::read(readEnd_.get(), bytes.data(), bytes.size());
    // The read end is non-blocking, so the loop stops on EAGAIN once the pipe is empty; each byte
    // is one signal number, so on Linux SIGTERM then SIGINT yields {15, 2}.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    arrived.insert(arrived.end(), bytes.begin(), bytes.begin() + count);
  }
  return arrived;
}

}  // namespace mevaro
