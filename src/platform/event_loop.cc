#include "platform/event_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace mevaro {

namespace {

constexpr std::array<int, 3> kTerminationSignals{SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe of the loop that handles signals, or -1. The signal handler may
// only use async-signal-safe calls, so it reaches the loop through this descriptor alone.
std::atomic<int> gSignalPipe{-1};

extern "C" void forwardSignal(int signal) {
  const int savedErrno = errno;
  const int fd = gSignalPipe.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

std::error_code lastError() { return {errno, std::system_category()}; }

}  // namespace

class EventLoop::Impl {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Impl(int wakeFd) : wakeFd_(wakeFd) {}

  ~Impl() {
    if (signalPipe_[1] >= 0) {
      for (std::size_t i = 0; i < kTerminationSignals.size(); ++i) {
        ::sigaction(kTerminationSignals[i], &previous_[i], nullptr);
      }
      gSignalPipe.store(-1);
      ::close(signalPipe_[0]);
      ::close(signalPipe_[1]);
    }
    ::close(wakeFd_);
  }

  void post(std::function<void()> work) {
    {
      std::lock_guard guard(lock_);
      ready_.push_back(std::move(work));
    }
    wake();
  }

  void postAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    {
      std::lock_guard guard(lock_);
      timers_.emplace(Clock::now() + delay, std::move(work));
    }
    wake();
  }

  void quit() {
    quitRequested_.store(true);
    wake();
  }

  Result<void, std::error_code> handleTerminationSignals(std::function<void(int)> handler) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return makeUnexpected(lastError());
    int expected = -1;
    if (!gSignalPipe.compare_exchange_strong(expected, fds[1])) {
      ::close(fds[0]);
      ::close(fds[1]);
      return makeUnexpected(std::error_code(EBUSY, std::system_category()));
    }
    signalPipe_[0] = fds[0];
    signalPipe_[1] = fds[1];
    signalHandler_ = std::move(handler);
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kTerminationSignals.size(); ++i) {
      ::sigaction(kTerminationSignals[i], &action, &previous_[i]);
    }
    return {};
  }

  void run() {
    while (!quitRequested_.load()) {
      std::deque<std::function<void()>> batch = takeDueWork();
      if (batch.empty()) {
        waitForEvents();
        continue;
      }
      while (!batch.empty()) {
        auto work = std::move(batch.front());
        batch.pop_front();
        work();
        if (quitRequested_.load()) {
          // What the batch did not reach runs first in the next run().
          std::lock_guard guard(lock_);
          ready_.insert(ready_.begin(), std::make_move_iterator(batch.begin()),
                        std::make_move_iterator(batch.end()));
          break;
        }
      }
    }
    quitRequested_.store(false);
  }

 private:
  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
  }

  // Everything that may run now: the posted work, then the timers that are due, in the order
  // of their due times. Work posted meanwhile waits for the next batch, so neither a chain of
  // posts nor a chain of timers can starve the other.
  std::deque<std::function<void()>> takeDueWork() {
    std::lock_guard guard(lock_);
    std::deque<std::function<void()>> batch = std::move(ready_);
    ready_.clear();
    const auto now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
      batch.push_back(std::move(timers_.begin()->second));
      timers_.erase(timers_.begin());
    }
    return batch;
  }

  int pollTimeoutMilliseconds() {
    std::lock_guard guard(lock_);
    if (!ready_.empty()) return 0;
    if (timers_.empty()) return -1;
    const auto wait = timers_.begin()->first - Clock::now();
    if (wait <= Clock::duration::zero()) return 0;
    // Round up, so the loop never wakes just before the deadline and spins.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::min<long long>(milliseconds, 60'000));
  }

  void waitForEvents() {
    std::array<pollfd, 2> fds{};
    fds[0] = {wakeFd_, POLLIN, 0};
    fds[1] = {signalPipe_[0], POLLIN, 0};
    const nfds_t count = signalPipe_[0] >= 0 ? 2 : 1;
    if (::poll(fds.data(), count, pollTimeoutMilliseconds()) <= 0) return;
    if (fds[0].revents & POLLIN) {
      std::uint64_t value = 0;
      [[maybe_unused]] const ssize_t ignored = ::read(wakeFd_, &value, sizeof value);
    }
    if (count == 2 && (fds[1].revents & POLLIN)) {
      std::array<unsigned char, 16> signals{};
      const ssize_t got = ::read(signalPipe_[0], signals.data(), signals.size());
      for (ssize_t i = 0; i < got; ++i) {
        if (signalHandler_) signalHandler_(signals[static_cast<std::size_t>(i)]);
      }
    }
  }

  const int wakeFd_;
  int signalPipe_[2] = {-1, -1};
  std::array<struct sigaction, kTerminationSignals.size()> previous_{};
  std::function<void(int)> signalHandler_;
  std::atomic<bool> quitRequested_{false};

  std::mutex lock_;  // guards the two queues
  std::deque<std::function<void()>> ready_;
  std::multimap<Clock::time_point, std::function<void()>> timers_;
};

Result<std::unique_ptr<EventLoop>, std::error_code> EventLoop::create() {
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) return makeUnexpected(lastError());
  return std::unique_ptr<EventLoop>(new EventLoop(std::make_unique<Impl>(wakeFd)));
}

EventLoop::EventLoop(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EventLoop::~EventLoop() = default;

void EventLoop::post(std::function<void()> work) { impl_->post(std::move(work)); }
void EventLoop::postAfter(std::chrono::milliseconds delay, std::function<void()> work) {
  impl_->postAfter(delay, std::move(work));
}
void EventLoop::run() { impl_->run(); }
void EventLoop::quit() { impl_->quit(); }
Result<void, std::error_code> EventLoop::handleTerminationSignals(
    std::function<void(int)> handler) {
  return impl_->handleTerminationSignals(std::move(handler));
}

void ignoreBrokenPipeSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace mevaro
