// A desktop with a panel, for scripts that drive the tray app over D-Bus. Started as
// "fake_tray_panel DIRECTORY", it starts the tray tests' desktop (an Xvfb display and a private
// session bus, their files in DIRECTORY), takes org.kde.StatusNotifierWatcher on that bus (so
// the bridge offers its icon as a StatusNotifierItem with a D-Bus menu) and writes
// "desktop DISPLAY BUS-ADDRESS" as its first line. Then it reads commands, one a line, on
// standard input; each answers one line on standard output. The item meant is the one
// registered last whose bus name still has an owner, so a bridge that replaced another is the
// one driven.
//
//   click PREFIX   chooses the first enabled item, depth first, whose label starts with
//                  PREFIX, as a panel does when the user clicks it ("clicked LABEL"); waits up
//                  to 30 s for such an item
//   labels         the labels of the top level ("labels A|B|---|C")
//
// A command that finds nothing answers "missing" and the labels it saw. The panel ends, and
// the display and the bus with it, when standard input closes or SIGTERM comes. Exits 1 when
// the desktop cannot start or the watcher's name is taken.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <string>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSocketNotifier>

#include "app/dbus_menu.h"
#include "app/desktop_session.h"
#include "app/fake_status_notifier_watcher.h"
#include "app/pump_events.h"

namespace {

using mevaro::testing::DBusMenu;
using mevaro::testing::DBusMenuItem;
using mevaro::testing::FakeStatusNotifierWatcher;
using mevaro::testing::pumpUntil;

// The first enabled, visible item whose shown label starts with `prefix`; null when none.
const DBusMenuItem* findEnabled(const DBusMenuItem& item, const QString& prefix) {
  if (item.id != 0 && item.enabled() && item.visible() && item.shownLabel().startsWith(prefix)) {
    return &item;
  }
  for (const DBusMenuItem& child : item.children) {
    if (const DBusMenuItem* found = findEnabled(child, prefix)) return found;
  }
  return nullptr;
}

class Panel {
 public:
  explicit Panel(const FakeStatusNotifierWatcher& watcher) : watcher_(watcher) {}

  std::string run(const QString& command) {
    if (command == QLatin1String("labels"))
      return "labels " + menu().layout().labels().join('|').toStdString();
    if (command.startsWith(QLatin1String("click "))) return click(command.mid(6));
    return "unknown command";
  }

 private:
  DBusMenu menu() const {
    const auto& items = watcher_.items();
    auto* bus = QDBusConnection::sessionBus().interface();
    const auto live = std::find_if(items.rbegin(), items.rend(), [bus](const QString& name) {
      return bus->isServiceRegistered(name).value();
    });
    return DBusMenu(QDBusConnection::sessionBus(), live != items.rend() ? *live : QString(),
                    QStringLiteral("/MenuBar"));
  }

  std::string click(const QString& prefix) {
    DBusMenuItem root;
    // A menu rebuilt between reading and choosing has new ids: read it again and retry.
    for (int attempt = 0; attempt < 5; ++attempt) {
      const DBusMenuItem* found = nullptr;
      pumpUntil(
          [&] {
            root = menu().layout();
            found = findEnabled(root, prefix);
            return found != nullptr;
          },
          30'000);
      if (found == nullptr) break;
      const QString label = found->shownLabel();
      if (menu().click(found->id)) return "clicked " + label.toStdString();
    }
    return "missing " + root.labels().join('|').toStdString();
  }

  const FakeStatusNotifierWatcher& watcher_;
};

// SIGTERM ends the event loop through this pipe, so the desktop is stopped on the way out.
int quitPipe[2] = {-1, -1};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake_tray_panel DIRECTORY\n");
    return 2;
  }
  // Before Qt connects to the session bus: the desktop points the environment at its own.
  mevaro::testing::DesktopSession desktop(argv[1]);
  if (!desktop.ok()) {
    std::fprintf(stderr, "fake_tray_panel: %s\n", desktop.failure().c_str());
    return 1;
  }
  QCoreApplication app(argc, argv);
  FakeStatusNotifierWatcher watcher(QDBusConnection::sessionBus());
  if (!watcher.registered()) {
    std::fprintf(stderr, "fake_tray_panel: the watcher's name is taken\n");
    return 1;
  }
  if (::pipe2(quitPipe, O_CLOEXEC) != 0) return 1;
  std::signal(SIGTERM, [](int) { (void)!::write(quitPipe[1], "q", 1); });
  QSocketNotifier quit(quitPipe[0], QSocketNotifier::Read);
  QObject::connect(&quit, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
  std::printf("desktop %s %s\n", desktop.display().c_str(), desktop.busAddress().c_str());
  std::fflush(stdout);
  Panel panel(watcher);
  std::string pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[512];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      input.setEnabled(false);
      QCoreApplication::quit();
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const QString command = QString::fromStdString(pending.substr(0, end)).trimmed();
      pending.erase(0, end + 1);
      std::printf("%s\n", panel.run(command).c_str());
      std::fflush(stdout);
    }
  });
  return QCoreApplication::exec();
}
