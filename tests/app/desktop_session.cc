#include "app/desktop_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "app/bridge_environment.h"

extern char** environ;

namespace mevaro::testing {
namespace {

// Only what a test bus needs: any name may be owned and anything sent; no service is ever
// started by activation.
constexpr const char* kBusConfiguration = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(10'000);
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  pid = -1;
}

// Starts `args` (searched along PATH, as the tools are installed system-wide) in `environment`
// with its standard streams on /dev/null and, unless `report` is -1, `report` as its
// descriptor 3. Answers posix_spawnp's result; `pid` is -1 unless it started.
int spawnQuietly(std::vector<std::string> args, char* const* environment, pid_t& pid,
                 int report = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto descriptor 3 clears close-on-exec there; the child keeps only that end.
  if (report >= 0) posix_spawn_file_actions_adddup2(&actions, report, 3);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = nullTerminated(args);
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) pid = -1;
  return spawned;
}

}  // namespace

std::string DesktopSession::startReporting(std::initializer_list<std::string> argv, pid_t& pid) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const int spawned = spawnQuietly(argv, environ, pid, fds[1]);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return {};
  }
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{fds[0], POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  const auto end = line.find('\n');
  return end == std::string::npos ? std::string() : line.substr(0, end);
}

DesktopSession::DesktopSession(const std::filesystem::path& directory) : directory_(directory) {
  // Xvfb picks a free display number itself and reports it. Servers of other programs that
  // start at the same moment may take the number it chose before it holds it; it then exits at
  // once, and a second choice finds another number.
  std::string number;
  for (int attempt = 0; attempt < 3 && number.empty(); ++attempt) {
    stop(xvfb_);
    number = startReporting(
        {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x800x24"}, xvfb_);
  }
  if (number.empty()) {
    failure_ = "Xvfb did not start";
    return;
  }
  display_ = ":" + number;

  std::string configuration = kBusConfiguration;
  configuration.replace(configuration.find("@DIR@"), 5, directory.string());
  const auto configFile = directory / "session-bus.conf";
  std::ofstream(configFile) << configuration;
  busAddress_ = startReporting(
      {"dbus-daemon", "--nofork", "--config-file=" + configFile.string(), "--print-address=3"},
      bus_);
  if (busAddress_.empty()) {
    failure_ = "dbus-daemon did not start";
    return;
  }
  env_.set("DISPLAY", display_);
  env_.set("DBUS_SESSION_BUS_ADDRESS", busAddress_);
  env_.unset("WAYLAND_DISPLAY");
  env_.unset("XDG_CURRENT_DESKTOP");
}

void DesktopSession::stopDisplay() { stop(xvfb_); }

std::string DesktopSession::startCompositor() {
  const std::filesystem::path runtime = runtimeDirectory();
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  waylandDisplay_ = "mevaro-test-" + std::to_string(::getpid());
  std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + runtime.string(),
                                       "PATH=" + std::string(std::getenv("PATH"))};
  std::vector<char*> envp = nullTerminated(environment);
  if (spawnQuietly({"weston", "--backend=headless-backend.so", "--no-config", "--idle-time=0",
                    "--socket=" + waylandDisplay_},
                   envp.data(), weston_) != 0) {
    return "weston could not be started";
  }
  // The socket appears once the compositor accepts clients.
  const auto socket = runtime / waylandDisplay_;
  for (int i = 0; i < 1000 && !std::filesystem::exists(socket); ++i) {
    if (::waitpid(weston_, nullptr, WNOHANG) == weston_) {
      weston_ = -1;
      return "weston ended at start";
    }
    ::usleep(10'000);
  }
  if (!std::filesystem::exists(socket)) {
    stop(weston_);
    return "weston opened no socket within 10 s";
  }
  return {};
}

void DesktopSession::stopCompositor() { stop(weston_); }

DesktopSession::~DesktopSession() {
  stop(weston_);
  stop(bus_);
  stop(xvfb_);
}

}  // namespace mevaro::testing
