// The tray menu as a desktop's panel sees it: the real executable on a display and session bus
// of the test's own, with a status-notifier watcher that says a host is there, so Qt offers
// the icon as a StatusNotifierItem and the menu over com.canonical.dbusmenu. The test reads
// the menu and chooses an item the way a panel does.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>

#include "app/bridge_environment.h"
#include "app/dbus_menu.h"
#include "app/desktop_session.h"
#include "app/fake_status_notifier_watcher.h"
#include "app/pump_events.h"
#include "support/temp_dir.h"

extern char** environ;

namespace mevaro {
namespace {

using testing::pumpUntil;

using testing::DBusMenu;
using testing::DBusMenuItem;

class TrayMenuOverDBusTest : public ::testing::Test {
 protected:
  // One display, bus and application for the suite: Qt keeps its session-bus connection for
  // the life of the process.
  static void SetUpTestSuite() {
    sessionRoot_ = new mevaro::testing::TempDir();
    desktop_ = new testing::DesktopSession(sessionRoot_->path());
    if (!desktop_->ok()) return;
    static int argc = 1;
    static char name[] = "tray_menu_over_dbus_test";
    static char* argv[] = {name, nullptr};
    // On the test's display (xcb), so the clipboard is the one the bridge writes to.
    app_ = new QGuiApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    delete desktop_;
    delete sessionRoot_;
  }

  void SetUp() override {
    ASSERT_TRUE(desktop_->ok()) << desktop_->failure();
    startWatcher();
  }

  void startWatcher() {
    watcher_ = std::make_unique<testing::FakeStatusNotifierWatcher>(QDBusConnection::sessionBus());
    ASSERT_TRUE(watcher_->registered());
  }

  void TearDown() override {
    stopBridge();
    watcher_.reset();
    desktop_->stopCompositor();
  }

  void registersOnceWithEveryWatcherThatAppears();

  // The bridge of the next startBridge() runs on a Wayland compositor of the test's own.
  void useWayland() {
    const std::string failure = desktop_->startCompositor();
    if (!failure.empty()) GTEST_SKIP() << "no Wayland compositor: " << failure;
    onWayland_ = true;
  }

  void stopBridge() {
    if (bridge_ <= 0) return;
    ::kill(bridge_, SIGTERM);
    int status = 0;
    ::waitpid(bridge_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    bridge_ = -1;
  }

  // Starts the bridge as a user's session would, with its own HOME and XDG directories and
  // `toolDirectory` alone on PATH, and waits until its item has registered (with a watcher).
  void startBridge(const std::filesystem::path& toolDirectory) {
    std::vector<std::string> environment = isolatedBridgeEnvironment(
        root_.path(), toolDirectory.string(), onWayland_ ? std::string() : desktop_->display(),
        desktop_->busAddress());
    environment.emplace_back("FAKE_CODEX_MODE=not-signed-in");
    if (onWayland_) {
      environment.insert(environment.end(), {"QT_QPA_PLATFORM=wayland",
                                             "WAYLAND_DISPLAY=" + desktop_->waylandDisplay(),
                                             "XDG_RUNTIME_DIR=" + desktop_->runtimeDirectory()});
    } else {
      environment.emplace_back("QT_QPA_PLATFORM=xcb");
    }
    // Under the sanitizers the bridge keeps the run's settings but checks no leaks at exit:
    // Qt's D-Bus tray keeps its exported menu in the system D-Bus library until the process
    // ends. The tray's own objects are leak-checked by the offscreen menu tests.
    const char* asan = std::getenv("ASAN_OPTIONS");
    environment.push_back("ASAN_OPTIONS=" + (asan ? std::string(asan) + ":" : std::string()) +
                          "detect_leaks=0");
    if (const char* ubsan = std::getenv("UBSAN_OPTIONS")) {
      environment.push_back("UBSAN_OPTIONS=" + std::string(ubsan));
    }
    std::vector<char*> envp = nullTerminated(environment);
    char* argv[] = {const_cast<char*>(MEVARO_BRIDGE_EXECUTABLE), nullptr};
    ASSERT_EQ(posix_spawn(&bridge_, MEVARO_BRIDGE_EXECUTABLE, nullptr, nullptr, argv, envp.data()),
              0);
    if (!watcher_) return;
    ASSERT_TRUE(pumpUntil([&] { return !watcher_->items().isEmpty(); }))
        << "the bridge's tray item never registered with the watcher";
  }

  // The bus name the bridge's item took; empty until it has one.
  static QString itemOnTheBus() {
    const QStringList names =
        QDBusConnection::sessionBus().interface()->registeredServiceNames().value();
    for (const QString& name : names) {
      if (name.startsWith(QStringLiteral("org.kde.StatusNotifierItem-"))) return name;
    }
    return {};
  }

  // How many of the bridge's connections to the bus offer a status-notifier item: a tray icon
  // of Qt's own would be one more, on a connection of its own.
  int itemsOfTheBridge() const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    int items = 0;
    for (const QString& name : bus.interface()->registeredServiceNames().value()) {
      if (!name.startsWith(QLatin1Char(':')) ||
          bus.interface()->servicePid(name).value() != static_cast<uint>(bridge_)) {
        continue;
      }
      // D-Bus's own time-out: a loaded machine may take seconds to answer, and a call that
      // timed out would count an item as missing.
      const QDBusMessage reply = bus.call(
          QDBusMessage::createMethodCall(name, QStringLiteral("/StatusNotifierItem"),
                                         QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                         QStringLiteral("Introspect")),
          QDBus::Block);
      if (reply.arguments().value(0).toString().contains(
              QStringLiteral("org.kde.StatusNotifierItem"))) {
        ++items;
      }
    }
    return items;
  }

  DBusMenu menu() const {
    return DBusMenu(QDBusConnection::sessionBus(), watcher_->items().front(),
                    QStringLiteral("/MenuBar"));
  }

  // The menu once the tool survey is done (the submenu holds a line per tool).
  DBusMenuItem surveyedMenu() const {
    DBusMenuItem root;
    pumpUntil([&] {
      root = menu().layout();
      const DBusMenuItem* tools = root.find(QStringLiteral("AI tools ("));
      return tools && tools->find(QStringLiteral("Codex")) != nullptr;
    });
    return root;
  }

  static std::filesystem::path installCodex(const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory);
    auto codex = directory / "codex";
    std::filesystem::copy_file(std::filesystem::path(MEVARO_TEST_FIXTURES_DIR) / "fake-codex",
                               codex);
    return codex;
  }

  static inline mevaro::testing::TempDir* sessionRoot_ = nullptr;
  static inline testing::DesktopSession* desktop_ = nullptr;
  static inline QGuiApplication* app_ = nullptr;
  mevaro::testing::TempDir root_;
  std::unique_ptr<testing::FakeStatusNotifierWatcher> watcher_;
  pid_t bridge_ = -1;
  bool onWayland_ = false;
};

TEST_F(TrayMenuOverDBusTest, PanelSeesTheMenuAndCopiesTheSignInCommand) {
  const auto codex = installCodex(root_.path() / "bin");
  startBridge(codex.parent_path());
  const DBusMenuItem root = surveyedMenu();

  const QStringList top = root.labels();
  ASSERT_GE(top.size(), 4);
  EXPECT_TRUE(top[0].startsWith(QStringLiteral("Mevaro CLI Bridge ")))
      << top.join('|').toStdString();
  EXPECT_EQ(top[1], QStringLiteral("No AI tool is ready"));
  EXPECT_EQ(top[2], QStringLiteral("Copy sign-in command for Codex"));
  EXPECT_EQ(top[3], QStringLiteral("Check tools again"));
  EXPECT_TRUE(top.contains(QStringLiteral("Launch at login")));
  EXPECT_EQ(top.back(), QStringLiteral("Quit Mevaro CLI Bridge"));
  EXPECT_FALSE(root.children[1].enabled());  // the status line is text, not a command

  const DBusMenuItem* tools = root.find(QStringLiteral("AI tools ("));
  ASSERT_NE(tools, nullptr);
  EXPECT_EQ(tools->label(), QStringLiteral("AI tools (0)"));
  EXPECT_EQ(tools->properties.value(QStringLiteral("children-display")).toString(),
            QStringLiteral("submenu"));
  // The tool line, its detail as the line under it, then its sign-in button.
  const QStringList lines = tools->labels();
  const auto codexLine =
      lines.indexOf(QRegularExpression(QStringLiteral("^Codex .*: not signed in$")));
  ASSERT_GE(codexLine, 0) << lines.join('|').toStdString();
  ASSERT_LT(codexLine + 2, lines.size());
  EXPECT_EQ(tools->children[static_cast<std::size_t>(codexLine) + 1].shownLabel().toStdString(),
            codex.string());
  EXPECT_FALSE(tools->children[static_cast<std::size_t>(codexLine)].enabled());
  EXPECT_FALSE(tools->children[static_cast<std::size_t>(codexLine) + 1].enabled());
  EXPECT_EQ(lines[codexLine + 2], QStringLiteral("Copy sign-in command for Codex"));
  EXPECT_TRUE(lines.contains(QStringLiteral("Claude Code: not installed")));

  const QString expected = QStringLiteral("'%1' login").arg(QString::fromStdString(codex.string()));
  // A change published meanwhile rebuilds the menu with new ids; a panel then reads the new
  // layout, and so does the test before it chooses again.
  bool copied = false;
  for (int attempt = 0; attempt < 5 && !copied; ++attempt) {
    const DBusMenuItem current = menu().layout();
    const DBusMenuItem* signIn = current.find(QStringLiteral("Copy sign-in command for Codex"));
    ASSERT_NE(signIn, nullptr);
    EXPECT_TRUE(signIn->enabled());
    ASSERT_TRUE(menu().click(signIn->id));
    copied = pumpUntil([&] { return QGuiApplication::clipboard()->text() == expected; }, 2000);
  }
  EXPECT_TRUE(copied) << "clipboard holds: " << QGuiApplication::clipboard()->text().toStdString();
}

// A path is shown as it is: no mnemonic eats an underscore or an ampersand, no markup is
// interpreted.
TEST_F(TrayMenuOverDBusTest, PathsAreShownVerbatim) {
  const auto codex = installCodex(root_.path() / "my_tools & <b>bold</b> & more");
  startBridge(codex.parent_path());
  const DBusMenuItem root = surveyedMenu();
  const DBusMenuItem* detail = root.find(QString::fromStdString(codex.string()));
  ASSERT_NE(detail, nullptr)
      << root.find(QStringLiteral("AI tools ("))->labels().join('|').toStdString();
  EXPECT_EQ(detail->shownLabel().toStdString(), codex.string());
}

// At login the panel often starts after the bridge, and a panel may crash or reload: the item
// registers with every watcher that appears, at once and only once, and the menu can be read
// each time. Any second registration (Qt's own tray icon under the connection's unique name,
// or the item twice) would follow the first within moments.
void TrayMenuOverDBusTest::registersOnceWithEveryWatcherThatAppears() {
  struct Case {
    const char* name;
    bool watcherAtStart;
  };
  const auto tools = installCodex(root_.path() / "bin").parent_path();
  for (const Case c : {Case{"panel after the bridge", false},
                       // Qt's own tray icons are then status-notifier items.
                       Case{"panel before the bridge, then restarted", true}}) {
    SCOPED_TRACE(c.name);
    if (!c.watcherAtStart) {
      watcher_.reset();
    } else if (!watcher_) {
      startWatcher();
    }
    startBridge(tools);
    QString item;
    ASSERT_TRUE(pumpUntil([&] { return !(item = itemOnTheBus()).isEmpty(); }));

    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      if (!watcher_) {
        startWatcher();
        // How soon is bench/tray_app_bench.cc's figure (host appears to icon, aim 1 s): a
        // clock here measures the machine's load as much as the item.
        ASSERT_TRUE(pumpUntil([&] { return !watcher_->items().isEmpty(); }, 5000));
      }
      EXPECT_TRUE(menu().layout().find(QStringLiteral("Quit Mevaro CLI Bridge")) != nullptr);
      pumpUntil([] { return false; }, 300);
      EXPECT_EQ(watcher_->items().join(' ').toStdString(), item.toStdString());
      watcher_.reset();  // the panel goes away
      pumpUntil([] { return false; }, 300);
      EXPECT_EQ(itemsOfTheBridge(), 1);
    }
    stopBridge();
  }
}

TEST_F(TrayMenuOverDBusTest, RegistersOnceWithEveryWatcherThatAppears) {
  registersOnceWithEveryWatcherThatAppears();
}

TEST_F(TrayMenuOverDBusTest, RegistersOnceWithEveryWatcherThatAppearsOnWayland) {
  useWayland();
  if (IsSkipped()) return;
  registersOnceWithEveryWatcherThatAppears();
}

// What a panel reads to draw the item: a menu it opens on any click, and an image drawn for
// every common panel size.
TEST_F(TrayMenuOverDBusTest, OffersTheMenuOnClickAndAnImageForEverySize) {
  startBridge(installCodex(root_.path() / "bin").parent_path());
  QDBusInterface sni(watcher_->items().front(), QStringLiteral("/StatusNotifierItem"),
                     QStringLiteral("org.kde.StatusNotifierItem"), QDBusConnection::sessionBus());
  EXPECT_TRUE(sni.property("ItemIsMenu").toBool());
  EXPECT_EQ(sni.property("Menu").value<QDBusObjectPath>().path(), QStringLiteral("/MenuBar"));
  // Hosts that show icon names find the same picture by name in the item's own theme folder.
  const QString name = sni.property("IconName").toString();
  ASSERT_FALSE(name.isEmpty());
  for (const int size : {16, 22, 64}) {
    const QString file = QStringLiteral("%1/hicolor/%2x%2/apps/%3.png")
                             .arg(sni.property("IconThemePath").toString())
                             .arg(size)
                             .arg(name);
    EXPECT_EQ(QImage(file).size(), QSize(size, size)) << file.toStdString();
  }

  QDBusMessage get = QDBusMessage::createMethodCall(
      watcher_->items().front(), QStringLiteral("/StatusNotifierItem"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconPixmap");
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
  const QDBusArgument pixmaps =
      reply.arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>();
  std::vector<int> sizes;
  pixmaps.beginArray();
  while (!pixmaps.atEnd()) {
    int width = 0;
    int height = 0;
    QByteArray bytes;
    pixmaps.beginStructure();
    pixmaps >> width >> height >> bytes;
    pixmaps.endStructure();
    EXPECT_EQ(width, height);
    EXPECT_EQ(bytes.size(), width * height * 4);
    // Drawn, not blank: some pixel is opaque.
    bool opaque = false;
    for (qsizetype i = 0; i < bytes.size(); i += 4) opaque |= static_cast<uchar>(bytes[i]) == 255;
    EXPECT_TRUE(opaque) << width;
    sizes.push_back(width);
  }
  pixmaps.endArray();
  EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64}));
}

}  // namespace
}  // namespace mevaro
