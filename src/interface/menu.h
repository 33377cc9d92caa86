#pragma once

// A menu as plain data: what the menu-bar item shows, built afresh from the published state
// on every change and handed to the toolkit whole. Texts are shown as they are: a toolkit
// never reads them as markup or mnemonics.

#include <functional>
#include <string>
#include <vector>

namespace mevaro {

struct MenuItem {
  enum class Kind {
    button,   // title, enabled, optional shortcut and leading image; `action` on choice
    text,     // a line that cannot be chosen, in the menu's font
    caption,  // a line that cannot be chosen, in the small caption font
    detail,   // the second line of the item before it: a disabled line in the caption font
    toggle,   // title with a check mark showing `checked`; `toggled` gets the new value
    submenu,  // title and `items`
    divider,
  };
  enum class Shortcut { none, quit };  // quit: Ctrl+Q (Command-Q on the original platform)
  enum class Image { none, applicationIcon };

  Kind kind = Kind::text;
  std::string title;
  bool enabled = true;
  bool checked = false;
  Shortcut shortcut = Shortcut::none;
  Image image = Image::none;
  std::function<void()> action;
  std::function<void(bool)> toggled;
  std::vector<MenuItem> items;
  // A submenu's button that acts on the submenu as a whole ("Check tools again"), not on the
  // line above it (a sign-in button). A window that shows the submenu as a list puts such a
  // button under the list and the others in the row of their line; a menu ignores it.
  bool actsOnList = false;

  static MenuItem button(std::string title, std::function<void()> action, bool enabled = true) {
    MenuItem item;
    item.kind = Kind::button;
    item.title = std::move(title);
    item.action = std::move(action);
    item.enabled = enabled;
    return item;
  }
  static MenuItem line(Kind kind, std::string title) {
    MenuItem item;
    item.kind = kind;
    item.title = std::move(title);
    item.enabled = false;
    return item;
  }
  static MenuItem toggle(std::string title, bool checked, std::function<void(bool)> toggled) {
    MenuItem item;
    item.kind = Kind::toggle;
    item.title = std::move(title);
    item.checked = checked;
    item.toggled = std::move(toggled);
    return item;
  }
  static MenuItem submenu(std::string title, std::vector<MenuItem> items) {
    MenuItem item;
    item.kind = Kind::submenu;
    item.title = std::move(title);
    item.items = std::move(items);
    return item;
  }
  static MenuItem divider() {
    MenuItem item;
    item.kind = Kind::divider;
    item.enabled = false;
    return item;
  }
};

using Menu = std::vector<MenuItem>;

}  // namespace mevaro
