/*
 * Turns the plain menu data into the numbered tree a D-Bus menu panel reads, and runs the item a
 * panel chooses. dbusMenuTree hands a root with id 0 to addItems, which numbers each item before
 * its children. find walks the tree in the same order to map a panel's id back to a node.
 * activateDBusMenuNode then runs that node's action or toggle.
 */
#include "interface/dbus_menu_layout.h"

namespace mevaro {
namespace {

// nextId is shared across the recursion, so for [A, submenu B [C], D] the ids are A 1, B 2, C 3, D
// 4. Every kind's title passes through dbusMenuLabel.
void addItems(DBusMenuNode& parent, const Menu& items, std::int32_t& nextId) {
  for (const MenuItem& item : items) {
    DBusMenuNode node;
    node.id = nextId++;
    node.label = dbusMenuLabel(item.title);
    node.enabled = item.enabled;
    switch (item.kind) {
      case MenuItem::Kind::divider:
        node.type = DBusMenuNode::Type::separator;
        node.label.clear();
        break;
      case MenuItem::Kind::submenu:
        node.submenu = true;
        addItems(node, item.items, nextId);
        break;
      case MenuItem::Kind::text:
      case MenuItem::Kind::caption:
      case MenuItem::Kind::detail:
        // Lines that only show text are disabled whatever the item says, so a panel cannot choose
        // them.
        node.enabled = false;
        break;
      case MenuItem::Kind::toggle:
        node.toggle = DBusMenuNode::Toggle::checkmark;
        node.checked = item.checked;
        node.toggled = item.toggled;
        break;
      case MenuItem::Kind::button:
        node.action = item.action;
        node.quitShortcut = item.shortcut == MenuItem::Shortcut::quit;
        node.applicationIcon = item.image == MenuItem::Image::applicationIcon;
        break;
    }
    parent.children.push_back(std::move(node));
  }
}

}  // namespace

const DBusMenuNode* DBusMenuNode::find(std::int32_t wanted) const {
  if (id == wanted) return this;
  for (const DBusMenuNode& child : children) {
    if (const DBusMenuNode* found = child.find(wanted)) return found;
  }
  return nullptr;
}

DBusMenuNode dbusMenuTree(const Menu& menu) {
  DBusMenuNode root;
  root.submenu = true;
  std::int32_t nextId = 1;
  addItems(root, menu, nextId);
  return root;
}

std::string dbusMenuLabel(std::string_view text) {
  std::string label;
  label.reserve(text.size());
  for (const char c : text) {
    if (c == '_') label.push_back('_');
    label.push_back(c);
  }
  return label;
}

bool activateDBusMenuNode(const DBusMenuNode& node) {
  if (!node.enabled || node.type == DBusMenuNode::Type::separator) return false;
  if (node.toggle == DBusMenuNode::Toggle::checkmark) {
    if (!node.toggled) return false;
    node.toggled(!node.checked);
    return true;
  }
  if (!node.action) return false;
  node.action();
  return true;
}

}  // namespace mevaro
