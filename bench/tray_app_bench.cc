// Figures of the tray app against its aims, from one run on one machine:
//
//   menu rebuild with 16 running analyses (the menu built from the state and handed to Qt's
//   QMenu whole, as on every published change)                          aim: <= 2 ms
//   start until the icon is shown (the executable started until its status-notifier item
//   registers with the desktop's watcher)                                aim: <= 300 ms
//   a tray host appears until the icon is shown (the bridge started with no watcher; a
//   watcher appears)                                                     aim: <= 1 s
//   idle resident memory of the tray app                                aim: <= 40 MB
//   idle resident memory of the same executable headless (for the headless aim see
//   bench/bridge_bench.py)
//   wake-ups when idle, tray app with and without a tray host, and headless (context
//   switches of all threads over 30 s)                                   aim: 0
//
// The tray app runs on an Xvfb display and private session bus of the bench's own, with no
// AI tools installed; the in-process part draws offscreen.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QPixmap>
#include <QTimer>

#include "app/bridge_environment.h"
#include "app/desktop_session.h"
#include "app/fake_status_notifier_watcher.h"
#include "app/qt_menu_bar_item.h"
#include "interface/bridge_menu.h"
#include "support/temp_dir.h"

extern char** environ;

namespace mevaro {
namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

class NoCommands final : public BridgeMenuCommands {
 public:
  void showAbout() override {}
  void retryStart() override {}
  void copySignInCommand(const BridgeToolStatus&) override {}
  void showLocalCommandWindow() override {}
  void refreshTools() override {}
  void chooseToolProgram(AnalysisTool) override {}
  void forgetToolProgram(AnalysisTool) override {}
  void setLaunchAtLogin(bool) override {}
  void showDescriptorProblem(const std::string&) override {}
  void quit() override {}
};

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// Median milliseconds of one rebuild: the menu built from a state with 16 running analyses
// and four tools, then set on the tray's QMenu (old actions and submenus deleted).
double menuRebuildMilliseconds() {
  BridgeMenuState state;
  state.serverState = BridgeModel::ServerState::listening(48123);
  state.version = "1.0.0 (1)";
  state.toolStatuses = {
      {AnalysisTool::claude, "/usr/local/bin/claude", "2.1.9", false, "'claude' /login", {}},
      {AnalysisTool::codex, "/usr/bin/codex", "0.58.0", true, "'codex' login", {}},
      {AnalysisTool::antigravity, {}, {}, {}, {}, {}},
      {AnalysisTool::localCommand,
       "/usr/bin/llm",
       {},
       {},
       {},
       BridgeLocalCommandAvailability::ready}};
  for (int i = 0; i < 16; ++i) {
    BridgeActiveTask task;
    task.tool = AnalysisTool::codex;
    task.startedAt = std::chrono::system_clock::now();
    task.info = BridgeTaskInfo{"Weekly review of the quarterly figures " + std::to_string(i), 2, 3};
    state.workingTasks.push_back(task);
  }
  NoCommands commands;
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::darkGray);
  QtMenuBarItem item{QIcon(pixmap)};
  std::vector<double> samples;
  for (int round = 0; round < 300; ++round) {
    const auto start = Clock::now();
    item.setMenu(buildBridgeMenu(state, commands));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    samples.push_back(Milliseconds(Clock::now() - start).count());
  }
  return median(samples);
}

void pump(int milliseconds) {
  QEventLoop wait;
  QTimer::singleShot(milliseconds, &wait, &QEventLoop::quit);
  wait.exec();
}

std::string statusField(pid_t pid, const std::string& task, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + task + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 1);
  }
  return {};
}

double residentMegabytes(pid_t pid) { return std::stod(statusField(pid, "", "VmRSS")) / 1024.0; }

// Context switches of each thread of `pid` so far, by thread id.
std::map<std::string, long long> contextSwitches(pid_t pid) {
  std::map<std::string, long long> switches;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    const std::string id = task.path().filename().string();
    long long total = 0;
    for (const char* field : {"voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"}) {
      const std::string value = statusField(pid, "/task/" + id, field);
      if (!value.empty()) total += std::stoll(value);
    }
    switches[id] = total;
  }
  return switches;
}

constexpr int kIdleSeconds = 30;

// Wake-ups of `pid` over kIdleSeconds: the context switches of every thread there at the end
// since the start (all of them for a thread that was not there yet), and one for each thread
// that ended meanwhile.
long long idleWakeups(pid_t pid) {
  auto before = contextSwitches(pid);
  ::sleep(kIdleSeconds);
  long long wakeups = 0;
  for (const auto& [id, switches] : contextSwitches(pid)) {
    const auto earlier = before.find(id);
    wakeups += switches - (earlier == before.end() ? 0 : earlier->second);
    if (earlier != before.end()) before.erase(earlier);
  }
  return wakeups + static_cast<long long>(before.size());
}

pid_t startBridge(const std::filesystem::path& root, bool withDisplay) {
  for (const char* dir : {"home", "config", "data", "tmp", "bin"}) {
    std::filesystem::create_directories(root / dir);
  }
  std::vector<std::string> environment = {
      "HOME=" + (root / "home").string(),          "XDG_CONFIG_HOME=" + (root / "config").string(),
      "XDG_DATA_HOME=" + (root / "data").string(), "TMPDIR=" + (root / "tmp").string(),
      "PATH=" + (root / "bin").string(),
  };
  if (withDisplay) {
    environment.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY"));
    environment.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") +
                          std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    environment.emplace_back("QT_QPA_PLATFORM=xcb");
  }
  std::vector<char*> envp = nullTerminated(environment);
  char* argv[] = {const_cast<char*>(MEVARO_BRIDGE_EXECUTABLE), nullptr};
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&pid, MEVARO_BRIDGE_EXECUTABLE, &actions, nullptr, argv, envp.data()) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stopBridge(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

bool published(const std::filesystem::path& root) {
  return std::filesystem::exists(root / "data" / "Q4ZT7RW2NX.net.lumquist.mevaro" / "bridge.json");
}

}  // namespace
}  // namespace mevaro

int main(int argc, char** argv) {
  using namespace mevaro;
  testing::TempDir root;
  testing::DesktopSession desktop(root.path());
  if (!desktop.ok()) {
    std::fprintf(stderr, "tray_app_bench: %s\n", desktop.failure().c_str());
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  auto watcher =
      std::make_unique<testing::FakeStatusNotifierWatcher>(QDBusConnection::sessionBus());

  const double rebuild = menuRebuildMilliseconds();

  std::vector<double> starts;
  pid_t tray = -1;
  for (int round = 0; round < 7; ++round) {
    const auto runRoot = root.path() / ("tray-" + std::to_string(round));
    const qsizetype before = watcher->items().size();
    const auto start = Clock::now();
    tray = startBridge(runRoot, true);
    for (int i = 0; i < 1000 && watcher->items().size() == before; ++i) pump(1);
    starts.push_back(Milliseconds(Clock::now() - start).count());
    if (round < 6) {
      stopBridge(tray);
      continue;
    }
    for (int i = 0; i < 500 && !published(runRoot); ++i) pump(10);
  }
  // Past the tool survey and the moment the window would stand in for a missing tray.
  pump(5000);
  const double trayResident = residentMegabytes(tray);
  const long long trayWakeups = idleWakeups(tray);
  stopBridge(tray);

  // No tray host at start; one appears once the bridge has settled (the last run idles first).
  std::vector<double> appearances;
  long long hostlessWakeups = -1;
  for (int round = 0; round < 5; ++round) {
    watcher.reset();
    const auto runRoot = root.path() / ("late-host-" + std::to_string(round));
    tray = startBridge(runRoot, true);
    for (int i = 0; i < 500 && !published(runRoot); ++i) pump(10);
    pump(round == 4 ? 5000 : 1000);
    if (round == 4) hostlessWakeups = idleWakeups(tray);
    const auto appeared = Clock::now();
    watcher = std::make_unique<testing::FakeStatusNotifierWatcher>(QDBusConnection::sessionBus());
    for (int i = 0; i < 5000 && watcher->items().isEmpty(); ++i) pump(1);
    appearances.push_back(Milliseconds(Clock::now() - appeared).count());
    stopBridge(tray);
  }

  const auto headlessRoot = root.path() / "headless";
  const pid_t headless = startBridge(headlessRoot, false);
  for (int i = 0; i < 500 && !published(headlessRoot); ++i) ::usleep(10'000);
  ::sleep(5);
  const double headlessResident = residentMegabytes(headless);
  const long long headlessWakeups = idleWakeups(headless);
  stopBridge(headless);

  const double start = median(starts);
  const double appearance = median(appearances);
  std::printf("tray app (%s)\n", MEVARO_BRIDGE_EXECUTABLE);
  std::printf("  menu rebuild, 16 analyses : %7.3f ms median   (aim <= 2 ms)    %s\n", rebuild,
              verdict(rebuild <= 2));
  std::printf("  start to icon shown       : %7.1f ms median of %zu   (aim <= 300 ms)  %s\n", start,
              starts.size(), verdict(start <= 300));
  std::printf("  host appears to icon      : %7.1f ms median of %zu   (aim <= 1000 ms) %s\n",
              appearance, appearances.size(), verdict(appearance <= 1000));
  std::printf("  idle resident, tray app   : %7.1f MB   (aim <= 40 MB)   %s\n", trayResident,
              verdict(trayResident <= 40));
  std::printf("  idle wake-ups, tray app   : %7lld in %d s with a tray host   (aim 0)  %s\n",
              trayWakeups, kIdleSeconds, verdict(trayWakeups == 0));
  std::printf("  idle wake-ups, tray app   : %7lld in %d s without a host     (aim 0)  %s\n",
              hostlessWakeups, kIdleSeconds, verdict(hostlessWakeups == 0));
  std::printf("  idle resident, headless   : %7.1f MB   (headless aim: bench/bridge_bench.py)\n",
              headlessResident);
  std::printf("  idle wake-ups, headless   : %7lld in %d s   (aim 0)          %s\n",
              headlessWakeups, kIdleSeconds, verdict(headlessWakeups == 0));
  return 0;
}
