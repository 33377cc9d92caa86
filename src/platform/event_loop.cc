#include "platform/event_loop.h"

#include <signal.h>

#include <asio.hpp>
#include <list>
#include <optional>
#include <utility>

#include "platform/termination_signals.h"

namespace mevaro {

class EventLoop::Impl {
 public:
  ~Impl() {
    // The descriptor belongs to `signals_`, not to the watcher.
    if (watcher_) watcher_->release();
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
    auto installed = TerminationSignals::install();
    if (!installed) return makeUnexpected(installed.error());
    signals_ = std::move(*installed);
    watcher_.emplace(io_, signals_->readFd());
    signalHandler_ = std::move(handler);
    waitForSignal();
    return {};
  }

 private:
  void waitForSignal() {
    watcher_->async_wait(asio::posix::stream_descriptor::wait_read,
                         [this](const asio::error_code& ec) {
                           if (ec) return;
                           for (const int signal : signals_->take()) signalHandler_(signal);
                           waitForSignal();
                         });
  }

  // Declared first, destroyed last: the timers and the signal set below belong to it.
  asio::io_context io_{1};
  // Keeps run() running while nothing is queued, until quit().
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::list<asio::steady_timer> timers_;  // the loop's thread only
  // Destroyed after the watcher, which only borrows its descriptor.
  std::unique_ptr<TerminationSignals> signals_;
  std::optional<asio::posix::stream_descriptor> watcher_;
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
