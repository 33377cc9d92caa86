#include "platform/language_change_listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace mevaro {

class LanguageChangeListener::Impl {
 public:
  Impl(MainThreadExecutor& executor, std::function<void()> onChange)
      : executor_(executor), onChange_(std::move(onChange)) {
    stopFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (stopFd_) thread_ = std::thread([this] { listen(); });
  }

  ~Impl() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t ignored = ::write(stopFd_.get(), &one, sizeof one);
      thread_.join();
    }
  }

 private:
  static int received(sd_bus_message*, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    self->executor_.post(self->onChange_);
    return 0;
  }

  // The bus connection lives and dies on this thread: sd-bus objects are not shared between
  // threads. Connecting and subscribing happen here too, so a slow bus never holds up the
  // main thread.
  void listen() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return;
    const std::string path(objectPath), interface(interfaceName), member(memberName);
    if (sd_bus_match_signal(bus, nullptr, nullptr, path.c_str(), interface.c_str(), member.c_str(),
                            &Impl::received, this) >= 0) {
      serve(bus);
    }
    sd_bus_flush_close_unref(bus);
  }

  void serve(sd_bus* bus) {
    for (;;) {
      const int processed = sd_bus_process(bus, nullptr);
      if (processed < 0) return;  // the connection is gone
      if (processed > 0) continue;

      const int events = sd_bus_get_events(bus);
      if (events < 0) return;
      std::array<pollfd, 2> fds{};
      fds[0] = {sd_bus_get_fd(bus), static_cast<short>(events), 0};
      fds[1] = {stopFd_.get(), POLLIN, 0};
      if (::poll(fds.data(), fds.size(), timeoutMilliseconds(bus)) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) return;
    }
  }

  // sd-bus reports its next deadline as an absolute CLOCK_MONOTONIC time in microseconds.
  static int timeoutMilliseconds(sd_bus* bus) {
    std::uint64_t deadline = 0;
    if (sd_bus_get_timeout(bus, &deadline) < 0 ||
        deadline == std::numeric_limits<std::uint64_t>::max()) {
      return -1;
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowMicroseconds = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
                                          static_cast<std::uint64_t>(now.tv_nsec) / 1'000u;
    if (deadline <= nowMicroseconds) return 0;
    const std::uint64_t wait = (deadline - nowMicroseconds + 999u) / 1'000u;
    return static_cast<int>(std::min<std::uint64_t>(wait, 60'000u));
  }

  MainThreadExecutor& executor_;
  std::function<void()> onChange_;
  UniqueFd stopFd_;
  std::thread thread_;
};

LanguageChangeListener::LanguageChangeListener(MainThreadExecutor& executor,
                                               std::function<void()> onChange)
    : impl_(std::make_unique<Impl>(executor, std::move(onChange))) {}

LanguageChangeListener::~LanguageChangeListener() = default;

}  // namespace mevaro
