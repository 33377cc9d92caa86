#pragma once

// The bridge's window, where no tray shows its icon, as a small status window: the menu's
// items sorted into a heading with the status lines, the submenus as lists, the settings in
// menu order, and the closing buttons (About, Quit). Pure: it reads the menu data and keeps
// every item's closure, so the window does what the menu does.
//
// The menu's sections are its runs of items between dividers:
// - the first section gives the heading (its first item, when it is a button with the
//   application icon: the window's title line), the status lines (its other lines) and the
//   status actions (its other buttons and toggles);
// - a submenu anywhere becomes a list: each line (text) starts a row, the details and captions
//   after it are the row's secondary lines, and the buttons after it act on that row, except
//   buttons marked `actsOnList`, which go under the list;
// - the last section's buttons are the closing actions; any other items keep their order in
//   `sections`, one group per section.
// Each action shows once: a button whose title a list, a later section or the closing actions
// already show is left out of the status actions (the menu repeats "Check tools again" at the
// top when no tool is ready; the window shows everything at once), and a repeated title
// within one place shows once.

#include <string>
#include <vector>

#include "interface/menu.h"

namespace mevaro {

struct BridgeWindowRow {
  MenuItem line;                    // the row's title (a text line)
  std::vector<MenuItem> secondary;  // details and captions, in order
  std::vector<MenuItem> buttons;    // what acts on this row
};

struct BridgeWindowList {
  std::string title;
  std::vector<BridgeWindowRow> rows;
  std::vector<MenuItem> actions;  // buttons that act on the whole list
};

struct BridgeWindowLayout {
  std::string heading;                          // empty: the menu starts with no title item
  std::vector<MenuItem> status;                 // lines of the first section
  std::vector<MenuItem> statusActions;          // its buttons and toggles, each once
  std::vector<BridgeWindowList> lists;          // the submenus, in menu order
  std::vector<std::vector<MenuItem>> sections;  // the other sections' lines, buttons, toggles
  std::vector<MenuItem> closingActions;         // the last section's buttons
};

BridgeWindowLayout bridgeWindowLayout(const Menu& menu);

}  // namespace mevaro
