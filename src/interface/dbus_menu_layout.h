#pragma once

// The menu as a desktop panel reads it over the D-Bus menu protocol (com.canonical.dbusmenu):
// a tree of numbered items with the protocol's properties, made from the menu data. The root
// is item 0; the others are numbered 1, 2, … depth first, so the same menu always gets the
// same numbers. Pure data: the toolkit layer sends it and routes a panel's events back.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "interface/menu.h"

namespace mevaro {

struct DBusMenuNode {
  enum class Type { standard, separator };
  enum class Toggle { none, checkmark };

  std::int32_t id = 0;
  Type type = Type::standard;
  std::string label;  // escaped for the protocol (see dbusMenuLabel)
  bool enabled = true;
  Toggle toggle = Toggle::none;
  bool checked = false;
  bool submenu = false;          // "children-display": "submenu"
  bool quitShortcut = false;     // "shortcut": [["Control", "q"]]
  bool applicationIcon = false;  // "icon-name": the application's icon
  std::function<void()> action;
  std::function<void(bool)> toggled;
  std::vector<DBusMenuNode> children;

  // The item numbered `id` in this tree; null when there is none.
  const DBusMenuNode* find(std::int32_t id) const;
};

// The root item (id 0) holding `menu`.
DBusMenuNode dbusMenuTree(const Menu& menu);

// `text` as a label a panel shows verbatim: the protocol reads a single "_" as the mnemonic
// marker, so each is doubled. Nothing else is special.
std::string dbusMenuLabel(std::string_view text);

// What choosing the item does: its action, or its toggle with the new value. Nothing for an
// item that is disabled or cannot be chosen. Answers whether something ran.
bool activateDBusMenuNode(const DBusMenuNode& node);

}  // namespace mevaro
