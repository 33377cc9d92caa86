#include "platform/event_loop.h"

#include <signal.h>

#include <array>
#include <asio.hpp>
#include <atomic>
#include <list>
#include <optional>
#include <utility>

namespace mevaro {

namespace {

constexpr std::array<int, 3> kTerminationSignals{SIGTERM, SIGINT, SIGHUP};

// Whether a loop of the process handles the termination signals.
std::atomic<bool> gSignalsTaken{false};

}  // namespace

class EventLoop::Impl {
 public:
  ~Impl() {
    if (!signals_) return;
    asio::error_code ignored;
    signals_->clear(ignored);
    // Asio leaves the default disposition behind; the one found before is put back.
    for (std::size_t i = 0; i < kTerminationSignals.size(); ++i) {
      ::sigaction(kTerminationSignals[i], &previous_[i], nullptr);
    }
    gSignalsTaken.store(false);
  }

  void post(std::function<void()> work) { asio::post(io_, std::move(work)); }

  void postAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    // Due from now, though the timer is made on the loop's thread, which owns the timers.
    const auto due = asio::steady_timer::clock_type::now() + delay;
    asio::post(io_, [this, due, work = std::move(work)]() mutable {
      timers_.emplace_front(io_, due);
      const auto timer = timers_.begin();
      timer->async_wait([this, timer, work = std::move(work)](const asio::error_code& ec) {
        timers_.erase(timer);
        if (!ec) work();
      });
    });
  }

  void run() {
    io_.run();
    // A stopped context runs nothing until restarted; work that quit() left unreached stays
    // queued for the next run().
    io_.restart();
  }

  void quit() { io_.stop(); }

  Result<void, std::error_code> handleTerminationSignals(std::function<void(int)> handler) {
    bool expected = false;
    if (!gSignalsTaken.compare_exchange_strong(expected, true)) {
      return makeUnexpected(std::error_code(EBUSY, std::system_category()));
    }
    for (std::size_t i = 0; i < kTerminationSignals.size(); ++i) {
      ::sigaction(kTerminationSignals[i], nullptr, &previous_[i]);
    }
    signals_.emplace(io_);
    for (const int signal : kTerminationSignals) {
      asio::error_code ec;
      signals_->add(signal, ec);
      if (ec) {
        signals_.reset();
        for (std::size_t i = 0; i < kTerminationSignals.size(); ++i) {
          ::sigaction(kTerminationSignals[i], &previous_[i], nullptr);
        }
        gSignalsTaken.store(false);
        return makeUnexpected(std::error_code(ec.value(), std::system_category()));
      }
      // Asio installs its handler without SA_RESTART; a termination signal must not fail a
      // slow system call of another thread (a tool's pipe being read) with EINTR.
      struct sigaction installed {};
      ::sigaction(signal, nullptr, &installed);
      installed.sa_flags |= SA_RESTART;
      ::sigaction(signal, &installed, nullptr);
    }
    signalHandler_ = std::move(handler);
    waitForSignal();
    return {};
  }

 private:
  void waitForSignal() {
    signals_->async_wait([this](const asio::error_code& ec, int signal) {
      if (ec) return;
      signalHandler_(signal);
      waitForSignal();
    });
  }

  // Declared first, destroyed last: the timers and the signal set below belong to it.
  asio::io_context io_{1};
  // Keeps run() running while nothing is queued, until quit().
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::list<asio::steady_timer> timers_;  // the loop's thread only
  std::optional<asio::signal_set> signals_;
  std::array<struct sigaction, kTerminationSignals.size()> previous_{};
  std::function<void(int)> signalHandler_;
};

Result<std::unique_ptr<EventLoop>, std::error_code> EventLoop::create() {
  try {
    return std::unique_ptr<EventLoop>(new EventLoop(std::make_unique<Impl>()));
  } catch (const std::system_error& error) {
    // The context could not make its descriptors (epoll, event descriptor).
    return makeUnexpected(error.code());
  }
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
