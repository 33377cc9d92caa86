/*
 * Checks the DBusMenu form of a Menu. dbusMenuLabel writes each title so it shows as written, and
 * dbusMenuTree numbers the items into a tree under a root with id 0. activateDBusMenuNode runs an
 * item's action only when the item can be chosen, and reports whether it did.
 */
#include "interface/dbus_menu_layout.h"

#include <gtest/gtest.h>

namespace mevaro {
namespace {

TEST(DBusMenuLayoutTest, LabelsShowEveryCharacterAsWritten) {
  static const struct {
    const char* text;
    const char* label;
  } kCases[] = {
      {"Check tools again", "Check tools again"},
      {"/home/a/my_tools/co_dex", "/home/a/my__tools/co__dex"},
      {"__", "____"},
      {"Tom & Jerry <b>", "Tom & Jerry <b>"},
      {"", ""},
  };
  // Each underscore is doubled, because a single one marks an access key in DBusMenu labels. & and
  // < pass through unchanged.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dbusMenuLabel(c.text), c.label);
  }
}

TEST(DBusMenuLayoutTest, NumbersItemsDepthFirstAndChoosesOnlyWhatCanBeChosen) {
  int abouts = 0;
  std::vector<bool> toggles;
  MenuItem quit = MenuItem::button("Quit", [] {});
  quit.shortcut = MenuItem::Shortcut::quit;
  MenuItem title = MenuItem::button("Bridge 1.0", [&] { ++abouts; });
  title.image = MenuItem::Image::applicationIcon;
  const Menu menu = {
      title,
      MenuItem::line(MenuItem::Kind::text, "Ready"),
      MenuItem::divider(),
      MenuItem::submenu("AI tools (1)", {MenuItem::line(MenuItem::Kind::detail, "/usr/bin/x"),
                                         MenuItem::button(
                                             "Check tools again", [&] { ++abouts; }, false)}),
      MenuItem::toggle("Launch at login", true, [&](bool on) { toggles.push_back(on); }),
      quit,
  };
  // Ids follow menu order depth-first: title 1, Ready 2, divider 3, the submenu 4 with its
  // children 5 and 6, the toggle 7 and Quit 8. So 9 does not exist.
  const DBusMenuNode root = dbusMenuTree(menu);
  EXPECT_EQ(root.id, 0);
  EXPECT_TRUE(root.submenu);
  ASSERT_EQ(root.children.size(), 6u);
  std::vector<std::int32_t> ids;
  for (const auto& child : root.children) ids.push_back(child.id);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3, 4, 7, 8}));
  EXPECT_TRUE(root.children[0].applicationIcon);
  // A text line is shown but cannot be chosen.
  EXPECT_FALSE(root.children[1].enabled);
  EXPECT_EQ(root.children[2].type, DBusMenuNode::Type::separator);
  EXPECT_TRUE(root.children[3].submenu);
  EXPECT_EQ(root.find(6)->label, "Check tools again");
  EXPECT_EQ(root.children[4].toggle, DBusMenuNode::Toggle::checkmark);
  EXPECT_TRUE(root.children[4].checked);
  EXPECT_TRUE(root.children[5].quitShortcut);
  EXPECT_EQ(root.find(9), nullptr);

  // Text lines, dividers and the button built with false are refused. abouts therefore stays at 1,
  // although the disabled button shares the counter.
  EXPECT_TRUE(activateDBusMenuNode(*root.find(1)));
  EXPECT_FALSE(activateDBusMenuNode(*root.find(2))) << "a text line";
  EXPECT_FALSE(activateDBusMenuNode(*root.find(3))) << "a divider";
  EXPECT_FALSE(activateDBusMenuNode(*root.find(6))) << "a disabled button";
  // The toggle starts checked, so activating it passes false to its closure.
  EXPECT_TRUE(activateDBusMenuNode(*root.find(7)));
  EXPECT_EQ(abouts, 1);
  EXPECT_EQ(toggles, std::vector<bool>{false});
  EXPECT_EQ(dbusMenuTree(menu).find(7)->label, "Launch at login") << "same menu, same numbers";
}

}  // namespace
}  // namespace mevaro
