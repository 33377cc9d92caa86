/*
 * Checks the widget window that shows the bridge menu as the menu keeps changing. Each menu comes
 * from buildBridgeMenu on a hand-made BridgeMenuState and goes to QtBridgeWindow, through
 * present() the first time and follow() after that. The bool passed with it tells whether a tray
 * shows the icon. Commands records each menu command as a string, so a test can compare exactly
 * which commands ran. Widgets are found by their visible text, and settle() runs the event loop
 * after each step so the window is up to date before anything is checked.
 */
#include "app/qt_bridge_window.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include "app/qt_application.h"
#include "app/text_contrast_probe.h"
#include "interface/bridge_menu.h"

namespace mevaro {
namespace {

using Server = BridgeModel::ServerState;

// Every override ignores its arguments and appends a fixed tag, so only the order and the number
// of calls are checked.
class Commands final : public BridgeMenuCommands {
 public:
  void showAbout() override { calls.push_back("about"); }
  void retryStart() override { calls.push_back("retry"); }
  void copySignInCommand(const BridgeToolStatus&) override { calls.push_back("sign-in"); }
  void showLocalCommandWindow() override { calls.push_back("local command"); }
  void refreshTools() override { calls.push_back("refresh"); }
  void chooseToolProgram(AnalysisTool) override { calls.push_back("choose"); }
  void forgetToolProgram(AnalysisTool) override { calls.push_back("forget"); }
  void setLaunchAtLogin(bool) override { calls.push_back("login"); }
  void showDescriptorProblem(const std::string&) override { calls.push_back("descriptor"); }
  void quit() override { calls.push_back("quit"); }
  std::vector<std::string> calls;
};

// A found tool with path and version whose fourth field is true. This is the only status field
// that differs from claudeNotSignedIn besides the tool and the strings.
BridgeToolStatus codexReady() {
  return {AnalysisTool::codex, "/usr/local/bin/codex", "0.5.1", true, "codex login", {}};
}
// The fourth field is false here. ShowsEachActionOnce relies on this to expect a sign-in copy
// button once the menu includes this tool.
BridgeToolStatus claudeNotSignedIn() {
  return {AnalysisTool::claude, "/home/ada/.local/bin/claude", "2.0.1", false, "claude login", {}};
}

// Three fixed entries: a button, an unchecked toggle and a caption. Their actions do nothing, so
// clicking them records no command. The caption is one of the labels the legibility test measures.
Menu updateSection() {
  return {MenuItem::button("Check for updates…", [] {}),
          MenuItem::toggle("Check for updates automatically", false, [](bool) {}),
          MenuItem::line(MenuItem::Kind::caption, "Off – check for updates manually")};
}

// The window's three moments: no tool found, an analysis running, and later changes.
Menu noTool(Commands& commands) {
  // Both tool statuses are left with every field empty or default, so neither tool counts as
  // found.
  BridgeMenuState state;
  state.serverState = Server::listening(4100);
  state.version = "1.5.0 (5)";
  state.toolStatuses = {{AnalysisTool::codex, {}, {}, {}, {}, {}},
                        {AnalysisTool::claude, {}, {}, {}, {}, {}}};
  state.updateSection = updateSection();
  return buildBridgeMenu(state, commands);
}
// `tasks` identical working-task lines are added. `launchAtLogin` flips the login toggle, so
// successive menus differ in both lines and state.
Menu working(Commands& commands, int tasks, bool launchAtLogin) {
  BridgeMenuState state;
  state.serverState = Server::listening(4100);
  state.version = "1.5.0 (5)";
  state.toolStatuses = {codexReady(), claudeNotSignedIn()};
  state.launchAtLoginEnabled = launchAtLogin;
  for (int index = 0; index < tasks; ++index) {
    state.workingTasks.push_back({UUID(), AnalysisTool::codex, std::chrono::system_clock::now(),
                                  BridgeTaskInfo{"Weekly review", 2, 3}});
  }
  state.updateSection = updateSection();
  return buildBridgeMenu(state, commands);
}

// Returns the first visible child of type W whose text matches exactly, or null. Hidden widgets
// are skipped so only what is on screen counts.
template <typename W>
W* findTitled(QWidget& window, const QString& text) {
  for (W* widget : window.findChildren<W*>()) {
    if (widget->text() == text && widget->isVisible()) return widget;
  }
  return nullptr;
}

// Counts visible buttons only. An action shown twice would give 2, which is what
// ShowsEachActionOnce checks against.
int countTitled(QWidget& window, const QString& text) {
  int count = 0;
  for (auto* button : window.findChildren<QAbstractButton*>()) {
    if (button->text() == text && button->isVisible()) ++count;
  }
  return count;
}

// Several rounds are run so that events posted while earlier ones are handled, such as layout
// requests after a change, also run before checking.
void settle() {
  for (int round = 0; round < 4; ++round) QApplication::processEvents();
}

// Nothing is saved unless MEVARO_TEST_PICTURES names a folder. The file is then FOLDER/NAME.png.
void savePicture(QWidget& window, const char* name) {
  if (const char* folder = std::getenv("MEVARO_TEST_PICTURES")) {
    window.grab().save(QStringLiteral("%1/%2.png").arg(folder, name));
  }
}

class QtBridgeWindowTest : public ::testing::Test {
 protected:
  // Widgets need a QApplication rather than the default QGuiApplication. Fusion keeps drawing the
  // same whatever style the desktop prefers.
  static void SetUpTestSuite() {
    testing::qtApplication<QApplication>();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  }
  // Restores the style's own palette, since the legibility test switches to a dark one.
  void SetUp() override { QApplication::setPalette(QApplication::style()->standardPalette()); }
};

TEST_F(QtBridgeWindowTest, StaysOneWindowInOnePlaceOverChanges) {
  Commands commands;
  QtBridgeWindow window{QIcon()};
  window.present(noTool(commands), false);
  settle();
  QWidget* shown = window.widget();
  // The position is taken after this move and settle, so later checks compare against where the
  // window was put and not where it first opened.
  shown->move(140, 90);
  settle();
  const QPoint place = shown->pos();
  savePicture(*shown, "window-no-tool");

  window.follow(working(commands, 1, false), false);
  settle();
  QAbstractButton* quit = findTitled<QAbstractButton>(*shown, "Quit Mevaro CLI Bridge");
  ASSERT_NE(quit, nullptr);
  savePicture(*shown, "window-working");
  // Task counts 2, 0 and 1 with the login toggle going on and then off, so lines appear and vanish
  // around the button.
  for (const Menu& change :
       {working(commands, 2, true), working(commands, 0, true), working(commands, 1, false)}) {
    window.follow(change, false);
    settle();
    EXPECT_EQ(window.widget(), shown) << "updated in place, never a new window";
    EXPECT_EQ(shown->pos(), place);
    // Pointer equality shows the button object was reused, not rebuilt with the same text.
    EXPECT_EQ(findTitled<QAbstractButton>(*shown, "Quit Mevaro CLI Bridge"), quit)
        << "a button that stays is the same button";
  }
  savePicture(*shown, "window-after-changes");
  // Only "quit" may be recorded. Neither the changes nor the repeated follow() calls may run a
  // command by themselves.
  quit->click();
  settle();
  EXPECT_EQ(commands.calls, std::vector<std::string>{"quit"});
}

TEST_F(QtBridgeWindowTest, AClickHeldDuringChangesIsNotLost) {
  Commands commands;
  QtBridgeWindow window{QIcon()};
  window.present(working(commands, 0, false), false);
  settle();
  QWidget* shown = window.widget();
  QAbstractButton* quit = findTitled<QAbstractButton>(*shown, "Quit Mevaro CLI Bridge");
  ASSERT_NE(quit, nullptr);
  // The press point is kept in screen coordinates and the release is mapped back from it. The
  // release therefore lands on the button only if the button has not moved while held.
  const QPoint pressed = quit->mapToGlobal(quit->rect().center());
  QTest::mousePress(quit, Qt::LeftButton, {}, quit->rect().center());
  // Lines come and go above the button while it is held down.
  for (int tasks : {3, 1, 4}) {
    // Task counts 3, 1 and 4. The toggle is on only for 4, the even count. The last state, 4
    // tasks, is what must show after the release.
    window.follow(working(commands, tasks, tasks % 2 == 0), false);
    settle();
  }
  QTest::mouseRelease(quit, Qt::LeftButton, {}, quit->mapFromGlobal(pressed));
  settle();
  EXPECT_EQ(commands.calls, std::vector<std::string>{"quit"});
  int taskLines = 0;
  for (auto* label : shown->findChildren<QLabel*>()) {
    if (label->isVisible() && label->text().startsWith("AI analysis with Codex")) ++taskLines;
  }
  // Four is the task count of the last follow() only, so earlier held-back states do not linger.
  EXPECT_EQ(taskLines, 4) << "the changes held back are shown after the release";
}

TEST_F(QtBridgeWindowTest, ShowsEachActionOnce) {
  Commands commands;
  QtBridgeWindow window{QIcon()};
  window.present(noTool(commands), false);
  settle();
  QWidget& shown = *window.widget();
  for (const char* title : {"Local command…", "Check tools again", "About Mevaro CLI Bridge",
                            "Quit Mevaro CLI Bridge", "Check for updates…"}) {
    SCOPED_TRACE(title);
    EXPECT_EQ(countTitled(shown, title), 1);
  }
  window.follow(working(commands, 0, false), false);
  settle();
  // This button appears only once the menu has the tool status whose fourth field is false.
  EXPECT_EQ(countTitled(shown, "Copy sign-in command for Claude Code"), 1);
}

// The second argument to present and follow says whether a tray shows the icon. The hint must
// appear only when it is false.
TEST_F(QtBridgeWindowTest, SaysHowToGetTheIconOnlyWhereNoTrayShowsIt) {
  Commands commands;
  QtBridgeWindow window{QIcon()};
  const auto hints = [&] {
    int count = 0;
    for (auto* label : window.widget()->findChildren<QLabel*>()) {
      if (label->isVisible() && label->text().startsWith("No tray shows the icon")) ++count;
    }
    return count;
  };
  // A second start while the icon is in the tray.
  window.present(noTool(commands), true);
  settle();
  EXPECT_EQ(hints(), 0);
  // The tray went away.
  window.follow(noTool(commands), false);
  settle();
  EXPECT_EQ(hints(), 1);
  window.follow(noTool(commands), true);
  settle();
  EXPECT_EQ(hints(), 0);
}

TEST_F(QtBridgeWindowTest, InformationLinesAreLegibleOnLightAndDarkStyles) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    // Each palette gets a new window, so no state carries over from the light pass to the dark
    // one.
    QApplication::setPalette(dark ? testing::darkPalette()
                                  : QApplication::style()->standardPalette());
    Commands commands;
    QtBridgeWindow window{QIcon()};
    window.present(working(commands, 1, false), false);
    settle();
    QWidget& shown = *window.widget();
    const QImage picture = shown.grab().toImage();
    savePicture(shown, dark ? "window-dark" : "window-light");
    int measured = 0;
    for (auto* label : shown.findChildren<QLabel*>()) {
      if (!label->isVisible() || label->text().isEmpty()) continue;
      // The label's rectangle is mapped into window coordinates, because the picture is a grab of
      // the whole window.
      const QRect place(label->mapTo(&shown, QPoint(0, 0)), label->size());
      SCOPED_TRACE(label->text().toStdString());
      // drawnTextContrast measures the drawn pixels inside that rectangle, so unreadable text
      // fails even when the palette colours look correct.
      EXPECT_GE(testing::drawnTextContrast(picture, place), kLegibleContrast);
      ++measured;
    }
    // Title, status, task, list title, two tools with paths, the update caption, the hint.
    EXPECT_GE(measured, 9);
  }
}

}  // namespace
}  // namespace mevaro
