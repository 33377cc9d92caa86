/*
 * Tests QtMenuBarItem, which turns a Menu of buttons, text lines, dividers, submenus and toggles
 * into a QMenu. It checks that labels are escaped so Qt shows them as written, and that items map
 * to enabled, checkable and shortcut states. Closures run only after the click, once the event
 * queue is pumped, so a closure may even rebuild the menu. It also checks on light and dark
 * palettes that information lines stay legible while a disabled command still looks disabled,
 * measured with drawnTextContrast on a grabbed picture of the menu.
 */
#include "app/qt_menu_bar_item.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>

#include <QStyle>
#include <QStyleFactory>

#include "app/qt_application.h"
#include "app/text_contrast_probe.h"

namespace mevaro {
namespace {

class QtMenuBarItemTest : public ::testing::Test {
 protected:
  // QMenu is a widget, so the suite needs a QApplication and not only a QGuiApplication.
  static void SetUpTestSuite() { testing::qtApplication<QApplication>(); }
};

// Flattens a menu to its texts, with "---" for each separator, so a whole menu is compared in one
// assertion.
QStringList texts(const QMenu& menu) {
  QStringList lines;
  for (QAction* action : menu.actions()) {
    lines << (action->isSeparator() ? QStringLiteral("---") : action->text());
  }
  return lines;
}

TEST_F(QtMenuBarItemTest, LabelsAreShownAsWrittenAndNeverAsMnemonics) {
  // A lone & becomes && so Qt draws it instead of underlining the next letter; underscores, markup
  // and the ellipsis pass through unchanged.
  EXPECT_EQ(QtMenuBarItem::menuLabel("Tom & Jerry_2"), "Tom && Jerry_2");
  EXPECT_EQ(QtMenuBarItem::menuLabel("<b>bold</b>\u2026"), "<b>bold</b>\u2026");
}

TEST_F(QtMenuBarItemTest, BuildsTheMenuAndRunsClosuresAfterTheClick) {
  QtMenuBarItem item{QIcon()};
  int abouts = 0;
  std::vector<bool> toggles;
  MenuItem quit = MenuItem::button("Quit", [] {});
  quit.shortcut = MenuItem::Shortcut::quit;
  Menu menu = {
      MenuItem::button("About", [&] { ++abouts; }),
      MenuItem::line(MenuItem::Kind::text, "Ready"),
      MenuItem::divider(),
      MenuItem::submenu("AI tools (1)", {MenuItem::line(MenuItem::Kind::text, "Codex: ready"),
                                         MenuItem::line(MenuItem::Kind::detail, "/usr/bin/co_dex"),
                                         MenuItem::button(
                                             "Check tools again", [] {}, false)}),
      MenuItem::toggle("Launch at login", true, [&](bool on) { toggles.push_back(on); }),
      quit,
  };
  item.setMenu(menu);

  QMenu& root = item.menu();
  EXPECT_EQ(texts(root),
            (QStringList{"About", "Ready", "---", "AI tools (1)", "Launch at login", "Quit"}));
  const auto actions = root.actions();
  EXPECT_FALSE(actions[1]->isEnabled()) << "a text line cannot be chosen";
  EXPECT_TRUE(actions[4]->isCheckable());
  EXPECT_TRUE(actions[4]->isChecked());
  // Shortcut::quit is expected to map to Ctrl+Q.
  EXPECT_EQ(actions[5]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

  QMenu* submenu = actions[3]->menu();
  ASSERT_NE(submenu, nullptr);
  EXPECT_EQ(texts(*submenu), (QStringList{"Codex: ready", "/usr/bin/co_dex", "Check tools again"}));
  const auto inner = submenu->actions();
  EXPECT_FALSE(inner[1]->isEnabled());
  EXPECT_LT(inner[1]->font().pointSizeF(), root.font().pointSizeF()) << "the detail is smaller";
  // A button made with false is disabled.
  EXPECT_FALSE(inner[2]->isEnabled());

  actions[0]->trigger();
  actions[4]->trigger();
  // trigger only queues the closures; they run while the test pumps the event queue. The toggle
  // started checked, so triggering it passes false.
  EXPECT_EQ(abouts, 0) << "nothing runs inside the click";
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(abouts, 1);
  EXPECT_EQ(toggles, std::vector<bool>{false});

  // A closure that rebuilds the menu while its own action is being handled.
  Menu rebuilding = {MenuItem::button("Again", [&] { item.setMenu(menu); })};
  // The closure replaces the very menu whose action is being triggered. Afterwards the menu must
  // hold the six top-level entries of `menu`.
  item.setMenu(rebuilding);
  item.menu().actions().front()->trigger();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(texts(item.menu()).size(), 6);
}

TEST_F(QtMenuBarItemTest, InformationLinesAreLegibleOnLightAndDarkStyles) {
  // Fusion draws from the application palette, so setting the palette below switches the menu
  // between light and dark.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QApplication::setPalette(dark ? testing::darkPalette()
                                  : QApplication::style()->standardPalette());
    QtMenuBarItem item{QIcon()};
    item.setMenu({
        MenuItem::button("Mevaro CLI Bridge 1.5.0 (5)", [] {}),
        MenuItem::line(MenuItem::Kind::text, "Ready for Mevaro"),
        MenuItem::line(MenuItem::Kind::caption, "Off – check for updates manually"),
        MenuItem::line(MenuItem::Kind::detail, "/home/ada/.local/bin/claude"),
        MenuItem::button(
            "Check tools again", [] {}, false),
        MenuItem::button("Quit Mevaro CLI Bridge", [] {}),
    });
    QMenu& menu = item.menu();
    // The menu is popped up and events pumped so it is laid out and painted before grab.
    menu.popup(QPoint(0, 0));
    QCoreApplication::processEvents();
    const QImage picture = menu.grab().toImage();
    if (const char* folder = std::getenv("MEVARO_TEST_PICTURES")) {
      picture.save(QStringLiteral("%1/menu-%2.png").arg(folder, dark ? "dark" : "light"));
    }
    const auto actions = menu.actions();
    // Entries 1 to 3 are the text, caption and detail lines: each must be disabled yet reach
    // kLegibleContrast.
    for (const int line : {1, 2, 3}) {
      SCOPED_TRACE(actions[line]->text().toStdString());
      EXPECT_FALSE(actions[line]->isEnabled()) << "an information line cannot be chosen";
      EXPECT_GE(testing::drawnTextContrast(picture, menu.actionGeometry(actions[line])),
                kLegibleContrast);
    }
    // Entry 4 is the disabled button, which must stay under kLegibleContrast.
    EXPECT_LT(testing::drawnTextContrast(picture, menu.actionGeometry(actions[4])),
              kLegibleContrast)
        << "a command that cannot be chosen now still looks so";
    // Closed before the next palette so the following pass builds and grabs a new menu.
    menu.close();
  }
}

}  // namespace
}  // namespace mevaro
