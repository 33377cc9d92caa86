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
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include "platform/shared_library.h"
#include "platform/unique_fd.h"

namespace mevaro {

namespace {

// The few sd-bus calls the listener makes. The library, and the compression and crypto
// libraries it brings, are loaded only when a session bus exists: a headless bridge without
// one keeps about a megabyte less resident.
struct SessionBusLibrary {
  decltype(&sd_bus_open_user) openUser = nullptr;
  decltype(&sd_bus_match_signal) matchSignal = nullptr;
  decltype(&sd_bus_flush_close_unref) flushCloseUnref = nullptr;
  decltype(&sd_bus_process) process = nullptr;
  decltype(&sd_bus_get_events) getEvents = nullptr;
  decltype(&sd_bus_get_fd) getFd = nullptr;
  decltype(&sd_bus_get_timeout) getTimeout = nullptr;

  // Loaded once and kept for the life of the process; nothing when the library or one of
  // its calls is missing. Any thread.
  static const SessionBusLibrary* load() {
    static const SessionBusLibrary* const loaded = []() -> const SessionBusLibrary* {
      const auto handle = SharedLibrary::open("libsystemd.so.0");
      if (!handle) return nullptr;
      static SessionBusLibrary library;
      SymbolLookup find(*handle);
      find("sd_bus_open_user", library.openUser);
      find("sd_bus_match_signal", library.matchSignal);
      find("sd_bus_flush_close_unref", library.flushCloseUnref);
      find("sd_bus_process", library.process);
      find("sd_bus_get_events", library.getEvents);
      find("sd_bus_get_fd", library.getFd);
      find("sd_bus_get_timeout", library.getTimeout);
      return find.failure() ? nullptr : &library;
    }();
    return loaded;
  }
};

// Where sd_bus_open_user would connect: the address in DBUS_SESSION_BUS_ADDRESS, else the
// socket "bus" in XDG_RUNTIME_DIR.
bool sessionBusExists() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
}

}  // namespace

class LanguageChangeListener::Impl {
 public:
  Impl(MainThreadExecutor& executor, std::function<void()> onChange)
      : executor_(executor), onChange_(std::move(onChange)) {
    if (!sessionBusExists()) return;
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
    const SessionBusLibrary* const library = SessionBusLibrary::load();
    if (library == nullptr) return;
    sd_bus* bus = nullptr;
    if (library->openUser(&bus) < 0) return;
    const std::string path(objectPath), interface(interfaceName), member(memberName);
    if (library->matchSignal(bus, nullptr, nullptr, path.c_str(), interface.c_str(), member.c_str(),
                             &Impl::received, this) >= 0) {
      serve(*library, bus);
    }
    library->flushCloseUnref(bus);
  }

  void serve(const SessionBusLibrary& library, sd_bus* bus) {
    for (;;) {
      const int processed = library.process(bus, nullptr);
      if (processed < 0) return;  // the connection is gone
      if (processed > 0) continue;

      const int events = library.getEvents(bus);
      if (events < 0) return;
      std::array<pollfd, 2> fds{};
      fds[0] = {library.getFd(bus), static_cast<short>(events), 0};
      fds[1] = {stopFd_.get(), POLLIN, 0};
      if (::poll(fds.data(), fds.size(), timeoutMilliseconds(library, bus)) < 0 && errno != EINTR) {
        return;
      }
      if (fds[1].revents & POLLIN) return;
    }
  }

  // sd-bus reports its next deadline as an absolute CLOCK_MONOTONIC time in microseconds.
  static int timeoutMilliseconds(const SessionBusLibrary& library, sd_bus* bus) {
    std::uint64_t deadline = 0;
    if (library.getTimeout(bus, &deadline) < 0 ||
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
