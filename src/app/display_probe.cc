/*
 * Checks each display that DISPLAY and WAYLAND_DISPLAY name, and a variable set to nothing counts
 * as unset. X11 is asked by loading libxcb at run time, opening a connection and closing it at
 * once. Wayland is asked by connecting a Unix stream socket to the compositor's path. The names
 * tried are gathered for the line that says why there is no icon.
 */
#include "app/display_probe.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/unique_fd.h"

namespace mevaro {
namespace {

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool x11Answers(const char* display) {
  void* library = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  // Without libxcb, or without any of its three functions, the display counts as reachable and Qt
  // is left to try it.
  if (library == nullptr) return true;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(::dlsym(library, "xcb_connect"));
  auto hasError = reinterpret_cast<HasError>(::dlsym(library, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(::dlsym(library, "xcb_disconnect"));
  bool answers = true;
  if (connect && hasError && disconnect) {
    void* connection = connect(display, nullptr);
    // The connection is closed whether or not it reports an error.
    answers = hasError(connection) == 0;
    disconnect(connection);
  }
  ::dlclose(library);
  return answers;
}

bool waylandAnswers(const char* display) {
  std::filesystem::path socketPath(display);
  // A bare name such as wayland-0 lies under XDG_RUNTIME_DIR. Without that directory the socket
  // cannot be found, so the answer is no.
  if (socketPath.is_relative()) {
    const char* runtime = environment("XDG_RUNTIME_DIR");
    if (runtime == nullptr) return false;
    socketPath = std::filesystem::path(runtime) / socketPath;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = socketPath.string();
  // sun_path must hold the path and its closing NUL. A longer path cannot be connected to and
  // counts as unreachable.
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

DisplayProbe probeDisplays() {
  DisplayProbe probe;
  if (const char* display = environment("DISPLAY")) {
    probe.x11 = x11Answers(display);
    probe.named = display;
  }
  if (const char* display = environment("WAYLAND_DISPLAY")) {
    probe.wayland = waylandAnswers(display);
    // With both displays named, named reads ":0, wayland-0".
    probe.named += probe.named.empty() ? display : std::string(", ") + display;
  }
  return probe;
}

}  // namespace mevaro
