#pragma once

// A desktop of the test's own: an Xvfb display on a free display number and a private D-Bus
// session bus, both started for the test and ended by their process ids. The test process's
// DISPLAY and DBUS_SESSION_BUS_ADDRESS point at them, so a QGuiApplication made afterwards
// (and every program the test starts) uses them. On request also a Wayland compositor
// (weston's headless backend) with a runtime folder of its own, for programs the test starts.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/scoped_env.h"

namespace mevaro::testing {

class DesktopSession {
 public:
  // Starts both in `directory` (which holds the bus configuration). Check ok() afterwards;
  // failure() tells what could not start.
  explicit DesktopSession(const std::filesystem::path& directory);
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  const std::string& display() const { return display_; }  // ":N"
  const std::string& busAddress() const { return busAddress_; }
  // Ends the X server, as when a display goes away under the programs on it.
  void stopDisplay();

  // Starts the Wayland compositor; empty on success, else what went wrong (weston missing,
  // its socket never appeared).
  std::string startCompositor();
  // For WAYLAND_DISPLAY and XDG_RUNTIME_DIR of a Wayland client.
  const std::string& waylandDisplay() const { return waylandDisplay_; }
  std::string runtimeDirectory() const { return (directory_ / "runtime").string(); }
  // Ends the compositor, as when a Wayland session's compositor crashes.
  void stopCompositor();

 private:
  // Starts `argv` with a pipe on descriptor 3 and answers the first line it writes there.
  std::string startReporting(std::initializer_list<std::string> argv, pid_t& pid);

  std::filesystem::path directory_;
  pid_t xvfb_ = -1;
  pid_t bus_ = -1;
  pid_t weston_ = -1;
  std::string waylandDisplay_;
  std::string display_;
  std::string busAddress_;
  std::string failure_;
  ScopedEnv env_;
};

}  // namespace mevaro::testing
