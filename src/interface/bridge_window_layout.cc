/*
 * Builds the window layout in two passes. sectionsOf splits the menu at its dividers. The sections
 * after the first are then placed, as lists, groups and closing buttons, while every button and
 * toggle title they show is noted. Only after that is the first section read into the heading, the
 * status lines and the status actions, leaving out titles already noted.
 */
#include "interface/bridge_window_layout.h"

#include <algorithm>
#include <set>

namespace mevaro {

namespace {

using Kind = MenuItem::Kind;

bool isLine(const MenuItem& item) {
  return item.kind == Kind::text || item.kind == Kind::caption || item.kind == Kind::detail;
}

// Always answers at least one section, possibly empty: a divider at the start or after another
// divider opens no empty section, and a trailing empty one is dropped, so [a, divider, divider, b,
// divider] gives [[a], [b]].
std::vector<Menu> sectionsOf(const Menu& menu) {
  std::vector<Menu> sections(1);
  for (const MenuItem& item : menu) {
    if (item.kind == Kind::divider) {
      if (!sections.back().empty()) sections.emplace_back();
    } else {
      sections.back().push_back(item);
    }
  }
  if (sections.back().empty() && sections.size() > 1) sections.pop_back();
  return sections;
}

// Adds `item` unless a button of the same title is there already.
void addOnce(std::vector<MenuItem>& buttons, const MenuItem& item) {
  const bool shown = std::any_of(buttons.begin(), buttons.end(), [&](const MenuItem& other) {
    return other.kind == item.kind && other.title == item.title;
  });
  if (!shown) buttons.push_back(item);
}

BridgeWindowList listOf(const MenuItem& submenu) {
  BridgeWindowList list;
  list.title = submenu.title;
  for (const MenuItem& item : submenu.items) {
    if (item.kind == Kind::text) {
      list.rows.push_back({item, {}, {}});
    } else if (isLine(item)) {
      if (list.rows.empty()) {
        list.rows.push_back({item, {}, {}});
      } else {
        list.rows.back().secondary.push_back(item);
      }
    } else if (item.kind == Kind::button || item.kind == Kind::toggle) {
      if (!item.actsOnList && !list.rows.empty()) {
        addOnce(list.rows.back().buttons, item);
      } else {
        addOnce(list.actions, item);
      }
    }
    // A submenu inside a submenu has no place in a list; the menus have none.
  }
  return list;
}

}  // namespace

BridgeWindowLayout bridgeWindowLayout(const Menu& menu) {
  BridgeWindowLayout layout;
  const std::vector<Menu> sections = sectionsOf(menu);
  const bool hasClosing = sections.size() > 1;

  std::set<std::string> shownElsewhere;
  const auto note = [&](const MenuItem& item) {
    if (item.kind == Kind::button || item.kind == Kind::toggle) shownElsewhere.insert(item.title);
  };
  // Later sections are read before the first, so that shownElsewhere is complete before the first
  // section's buttons are filtered; with a single section this loop does nothing.
  for (std::size_t index = 1; index < sections.size(); ++index) {
    const bool closing = hasClosing && index + 1 == sections.size();
    std::vector<MenuItem> group;
    for (const MenuItem& item : sections[index]) {
      if (item.kind == Kind::submenu) {
        const BridgeWindowList& list = layout.lists.emplace_back(listOf(item));
        for (const auto& row : list.rows) std::ranges::for_each(row.buttons, note);
        std::ranges::for_each(list.actions, note);
      } else if (closing) {
        if (item.kind == Kind::button) addOnce(layout.closingActions, item);
        note(item);
      } else {
        if (isLine(item)) {
          group.push_back(item);
        } else {
          addOnce(group, item);
        }
        note(item);
      }
    }
    if (!group.empty()) layout.sections.push_back(std::move(group));
  }

  const Menu& first = sections.front();
  auto item = first.begin();
  if (item != first.end() && item->kind == Kind::button &&
      item->image == MenuItem::Image::applicationIcon) {
    layout.heading = item->title;
    ++item;
  }
  for (; item != first.end(); ++item) {
    if (item->kind == Kind::submenu) {
      layout.lists.insert(layout.lists.begin(), listOf(*item));
    } else if (isLine(*item)) {
      layout.status.push_back(*item);
    } else if (!shownElsewhere.contains(item->title)) {
      addOnce(layout.statusActions, *item);
    }
  }
  return layout;
}

}  // namespace mevaro
