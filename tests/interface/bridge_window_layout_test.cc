/*
 * Checks how bridgeWindowLayout regroups the flat tray Menu for a window. The item with the
 * application icon gives the heading, and the lines and buttons before the first divider form the
 * status area. A submenu becomes a list of rows, the groups between later dividers become
 * sections, and the last group becomes the closing actions. A status button is kept once, and only
 * if it shows nowhere else. The window keeps the menu's own closures, so a window button runs the
 * same action as its menu item.
 */
#include "interface/bridge_window_layout.h"

#include <gtest/gtest.h>

namespace mevaro {
namespace {

using Kind = MenuItem::Kind;

MenuItem listButton(std::string title) {
  // actsOnList marks a button that works on the whole list. The layout puts such buttons in the
  // list's actions, not among a row's buttons or the status actions.
  MenuItem button = MenuItem::button(std::move(title), [] {});
  button.actsOnList = true;
  return button;
}

// Titles in order, so a whole group can be compared in one expectation.
std::vector<std::string> titles(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.title);
  return out;
}

TEST(BridgeWindowLayoutTest, SortsTheMenuIntoHeadingListSettingsAndClosing) {
  // Counts runs of both the title's closure and the About closure, to show which one a window
  // button runs.
  int abouts = 0;
  MenuItem title = MenuItem::button("Mevaro CLI Bridge 1.5.0 (5)", [&] { ++abouts; });
  title.image = MenuItem::Image::applicationIcon;
  const Menu menu = {
      title,
      MenuItem::line(Kind::text, "No AI tool is ready"),
      listButton("Local command…"),
      listButton("Check tools again"),
      MenuItem::button("Copy sign-in command for Codex", [] {}),
      MenuItem::divider(),
      MenuItem::submenu("AI tools (0)",
                        {MenuItem::line(Kind::text, "Codex 0.5.1: not signed in"),
                         MenuItem::line(Kind::detail, "/usr/local/bin/codex"),
                         MenuItem::button("Copy sign-in command for Codex", [] {}),
                         // A row's own button that knows nothing of windows stays with its row.
                         MenuItem::button("Choose the Codex program…", [] {}),
                         MenuItem::line(Kind::text, "Claude Code: not installed"),
                         MenuItem::line(Kind::detail, "Looked in ~/.local/bin and PATH"),
                         MenuItem::button("Choose the Claude Code program…", [] {}),
                         listButton("Local command…"), listButton("Check tools again")}),
      MenuItem::divider(),
      MenuItem::toggle("Launch at login", false, [](bool) {}),
      MenuItem::divider(),
      MenuItem::button("Check for updates…", [] {}),
      MenuItem::line(Kind::caption, "Off – check for updates manually"),
      MenuItem::divider(),
      MenuItem::button("About Mevaro CLI Bridge", [&] { ++abouts; }),
      MenuItem::button("Quit Mevaro CLI Bridge", [] {}),
  };
  const BridgeWindowLayout layout = bridgeWindowLayout(menu);

  // The item with the application icon gives the heading text.
  EXPECT_EQ(layout.heading, "Mevaro CLI Bridge 1.5.0 (5)");
  EXPECT_EQ(titles(layout.status), std::vector<std::string>{"No AI tool is ready"});
  EXPECT_TRUE(layout.statusActions.empty()) << "each shows in the list already";

  ASSERT_EQ(layout.lists.size(), 1u);
  const BridgeWindowList& list = layout.lists[0];
  EXPECT_EQ(list.title, "AI tools (0)");
  // Each text line in the submenu starts a row. The detail lines and plain buttons after it join
  // that row until the next text line.
  ASSERT_EQ(list.rows.size(), 2u);
  EXPECT_EQ(list.rows[0].line.title, "Codex 0.5.1: not signed in");
  EXPECT_EQ(titles(list.rows[0].secondary), std::vector<std::string>{"/usr/local/bin/codex"});
  EXPECT_EQ(
      titles(list.rows[0].buttons),
      (std::vector<std::string>{"Copy sign-in command for Codex", "Choose the Codex program…"}));
  EXPECT_EQ(titles(list.rows[1].secondary),
            std::vector<std::string>{"Looked in ~/.local/bin and PATH"});
  EXPECT_EQ(titles(list.rows[1].buttons),
            std::vector<std::string>{"Choose the Claude Code program…"});
  // The two list buttons inside the submenu end up here and not on the Claude Code row, even
  // though they come after it.
  EXPECT_EQ(titles(list.actions),
            (std::vector<std::string>{"Local command…", "Check tools again"}));

  // The two dividers after the list split off the launch toggle and the update button with its
  // caption. The group after the last divider is not a section but the closing actions.
  ASSERT_EQ(layout.sections.size(), 2u);
  EXPECT_EQ(titles(layout.sections[0]), std::vector<std::string>{"Launch at login"});
  EXPECT_EQ(titles(layout.sections[1]),
            (std::vector<std::string>{"Check for updates…", "Off – check for updates manually"}));
  EXPECT_EQ(titles(layout.closingActions),
            (std::vector<std::string>{"About Mevaro CLI Bridge", "Quit Mevaro CLI Bridge"}));

  // Only the About closure runs here, so abouts reaching 1 shows that the window holds the menu's
  // closure itself.
  layout.closingActions[0].action();
  EXPECT_EQ(abouts, 1) << "the window's buttons run the menu's closures";
}

TEST(BridgeWindowLayoutTest, KeepsStatusActionsShownNowhereElse) {
  MenuItem title = MenuItem::button("Mevaro CLI Bridge 1.5.0 (5)", [] {});
  title.image = MenuItem::Image::applicationIcon;
  const Menu menu = {title,
                     MenuItem::line(Kind::text, "Mevaro CLI Bridge did not start"),
                     MenuItem::line(Kind::caption, "Port 4100 is in use."),
                     MenuItem::button("Try Again", [] {}),
                     MenuItem::button("Try Again", [] {}),
                     MenuItem::divider(),
                     MenuItem::button("Quit Mevaro CLI Bridge", [] {})};
  const BridgeWindowLayout layout = bridgeWindowLayout(menu);
  // A caption right after a text line joins the status lines.
  EXPECT_EQ(titles(layout.status),
            (std::vector<std::string>{"Mevaro CLI Bridge did not start", "Port 4100 is in use."}));
  // The two Try Again buttons collapse into one.
  EXPECT_EQ(titles(layout.statusActions), std::vector<std::string>{"Try Again"});
  // With no submenu there is no list, and the one group after the divider gives the closing
  // actions.
  EXPECT_EQ(titles(layout.closingActions), std::vector<std::string>{"Quit Mevaro CLI Bridge"});
}

}  // namespace
}  // namespace mevaro
