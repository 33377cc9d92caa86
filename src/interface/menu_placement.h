#pragma once

// Where a tray icon's menu opens: beside the panel that holds the icon, as a panel's own menus
// do — below a panel at the top of the screen, above one at the bottom, to the right of one on
// the left edge and to the left of one on the right edge — aligned with the icon and kept on
// the screen. Pure: geometry in, the menu's top-left corner out (global pixels).

namespace mevaro {

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int right() const { return x + width; }  // one past the last column
  int bottom() const { return y + height; }
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct ScreenPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// `icon`: the icon's place on the screen; `menuWidth`/`menuHeight`: the menu's size; `screen`:
// the whole screen the icon is on; `available`: the part not covered by panels (the screen
// itself where the desktop does not say). The panel is taken to lie along the screen edge
// nearest the icon; the menu starts at the panel's inner edge (the available area's edge,
// or the icon's when the icon reaches beyond it).
ScreenPoint trayMenuPlace(ScreenRect icon, int menuWidth, int menuHeight, ScreenRect screen,
                          ScreenRect available);

}  // namespace mevaro
