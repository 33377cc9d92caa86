// The tray app: the model on Qt's event loop, the tray icon with its menu, the dialogs and
// the settings window. It stays in the tray until Quit or a termination signal (SIGTERM,
// SIGINT, SIGHUP), then shuts the model down (server stopped, bridge.json removed, analyses
// ended) and exits 0. With no tray on the desktop yet, it waits for one.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include "app/qt_bridge_window.h"
#include "app/qt_drawn_image.h"
#include "app/qt_local_command_window.h"
#include "app/qt_main_thread_executor.h"
#include "app/qt_menu_bar_item.h"
#include "app/qt_services.h"
#include "app/qt_template_tint.h"
#include "app/shell.h"
#include "interface/console_line.h"
#include "interface/mevaro_bridge_app.h"
#include "platform/single_instance.h"
#include "platform/termination_signals.h"

namespace mevaro {

namespace {

// Turns the termination signals into a quit of Qt's event loop, through the pipe that
// TerminationSignals writes to.
class TerminationSignalQuit {
 public:
  explicit TerminationSignalQuit(TerminationSignals& signals)
      : notifier_(signals.readFd(), QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, [&signals] {
      if (!signals.take().empty()) QCoreApplication::quit();
    });
  }

 private:
  QSocketNotifier notifier_;
};

// How long a tray has after start to show the icon before the window stands in.
constexpr std::chrono::milliseconds kTrayWait{3000};

// Qt ends the process with exit(1) when the X server goes away under it. While the guard
// lives, such an exit shuts the model down as a termination notice would (server stopped,
// bridge.json removed, analyses ended) and the process exits 0. The loss of a Wayland
// compositor ends the same way (see shutDownAtCompositorLoss).
BridgeModel* gModelAtDisplayLoss = nullptr;

extern "C" void shutDownAtDisplayLoss() {
  if (gModelAtDisplayLoss == nullptr) return;
  // Several threads of Qt's may notice the loss at once; the first one ends the process, and
  // the others must not return to Qt's own exit meanwhile.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) ::pause();
  }
  gModelAtDisplayLoss->shutDown();
  std::_Exit(EXIT_SUCCESS);
}

// Qt's Wayland plugin ends the process with _exit(1) when the compositor goes away, which runs
// no exit handler; it warns first ("The Wayland connection broke…", or "…experienced a fatal
// error"). That warning is the last moment the model can be shut down.
QtMessageHandler gEarlierMessageHandler = nullptr;

void shutDownAtCompositorLoss(QtMsgType type, const QMessageLogContext& context,
                              const QString& message) {
  if (gEarlierMessageHandler != nullptr) gEarlierMessageHandler(type, context, message);
  if (type == QtWarningMsg && message.startsWith(QLatin1String("The Wayland connection"))) {
    shutDownAtDisplayLoss();
  }
}

class DisplayLossGuard {
 public:
  explicit DisplayLossGuard(BridgeModel& model) {
    static const bool registered = std::atexit(shutDownAtDisplayLoss) == 0;
    if (registered) gModelAtDisplayLoss = &model;
    gEarlierMessageHandler = qInstallMessageHandler(shutDownAtCompositorLoss);
  }
  ~DisplayLossGuard() {
    qInstallMessageHandler(gEarlierMessageHandler);
    gModelAtDisplayLoss = nullptr;
  }
  DisplayLossGuard(const DisplayLossGuard&) = delete;
  DisplayLossGuard& operator=(const DisplayLossGuard&) = delete;
};

}  // namespace

int runTrayApp(int argc, char** argv, int showRequestSocket) {
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QStringLiteral("Mevaro CLI Bridge"));
  QApplication::setDesktopFileName(QStringLiteral("net.lumquist.mevaro.bridge"));
  const QIcon icon(QStringLiteral(":/MevaroIcon.svg"));
  QApplication::setWindowIcon(icon);
  // Qt draws and converts images on threads of its global pool, which wait 30 s after their
  // last job and then wake to end: the tray app would wake for nothing well after start.
  QThreadPool::globalInstance()->setExpiryTimeout(1000);

  // Before the model exists, so a notice during start-up is not lost. Its end puts back the
  // dispositions it found.
  auto terminationSignals = TerminationSignals::install();
  if (!terminationSignals) return EXIT_FAILURE;
  TerminationSignalQuit quitOnSignal(**terminationSignals);

  QtMainThreadExecutor executor;
  auto created = makeBridgeModel(executor, /*showsWorkingTasks=*/true);
  // Without a token from the secure random source the bridge must not start.
  if (!created) return EXIT_FAILURE;
  std::shared_ptr<BridgeModel> model = std::move(*created);
  {
    QtMenuBarItem menuBarItem(icon);
    QtModalAlerts alerts(icon);
    QtApplication app(icon);
    QtPasteboard pasteboard;
    QtFileChooser fileChooser;
    QtLocalCommandWindows windows;
    // The icon is drawn again in the new tint when the desktop's colour scheme changes.
    QtTemplateTint tint([&menuBarItem] { menuBarItem.redrawIcon(); });
    QtDrawnImageMaker images([&tint] { return tint.style(); });
    QtWorkspace workspace;
    BridgeUpdateController::Options options;
    options.alerts = &alerts;
    options.application = &app;
    options.workspace = &workspace;
    options.images = &images;
    options.terminate = [&app] { app.terminate(); };
    const auto updates = makeUpdateController(executor, std::move(options));
    MevaroBridgeApp bridgeApp(
        model, {menuBarItem, alerts, app, pasteboard, fileChooser, windows, &images}, *updates);
    ConsoleReporter console(*model, writeConsoleLine);
    QtBridgeWindow bridgeWindow(icon);
    menuBarItem.setOnChange(
        [&] { bridgeWindow.follow(menuBarItem.currentMenu(), menuBarItem.inTray()); });
    // A later start of the bridge (the desktop entry launched again) asks this one to show
    // itself.
    const auto showBridge = [&] {
      bridgeWindow.present(menuBarItem.currentMenu(), menuBarItem.inTray());
    };
    ShowRequestListener showRequests(showRequestSocket, executor, showBridge);
    bridgeApp.launch();
    // Where no tray shows the icon a moment after start (a panel that starts with the session
    // has had its time by then), the window stands in for it. A question still open then (the
    // first start's) keeps the front: the window follows once it is answered.
    const auto standIn = [&] {
      if (!menuBarItem.inTray()) showBridge();
    };
    QTimer::singleShot(kTrayWait, &menuBarItem.menu(), [&] {
      if (auto* question = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        QObject::connect(question, &QDialog::finished, &menuBarItem.menu(), standIn,
                         Qt::SingleShotConnection);
        return;
      }
      standIn();
    });
    const DisplayLossGuard displayLoss(*model);
    QApplication::exec();
  }
  // Quit has shut down already; a signal has not. Doing it twice is harmless.
  model->shutDown();
  model.reset();  // waits for surveys still running
  return EXIT_SUCCESS;
}

}  // namespace mevaro

// The module's entry point, found by the executable with dlsym().
extern "C" __attribute__((visibility("default"))) int mevaroRunTrayApp(int argc, char** argv,
                                                                       int showRequestSocket) {
  return mevaro::runTrayApp(argc, argv, showRequestSocket);
}
