#include "interface/menu_placement.h"

#include <algorithm>

namespace mevaro {

namespace {

// `start` moved so that [start, start + length) lies within [low, high) where it fits, and
// starting at `low` where it does not.
int keepWithin(int start, int length, int low, int high) {
  return std::max(low, std::min(start, high - length));
}

}  // namespace

ScreenPoint trayMenuPlace(ScreenRect icon, int menuWidth, int menuHeight, ScreenRect screen,
                          ScreenRect available) {
  const int toTop = icon.y - screen.y;
  const int toBottom = screen.bottom() - icon.bottom();
  const int toLeft = icon.x - screen.x;
  const int toRight = screen.right() - icon.right();
  const int nearest = std::min({toTop, toBottom, toLeft, toRight});
  ScreenPoint place;
  if (nearest == toTop || nearest == toBottom) {
    place.x = keepWithin(icon.x, menuWidth, screen.x, screen.right());
    if (nearest == toTop) {
      place.y = std::max(icon.bottom(), available.y);
    } else {
      place.y = std::min(icon.y, available.bottom()) - menuHeight;
    }
  } else {
    place.y = keepWithin(icon.y, menuHeight, screen.y, screen.bottom());
    if (nearest == toLeft) {
      place.x = std::max(icon.right(), available.x);
    } else {
      place.x = std::min(icon.x, available.right()) - menuWidth;
    }
  }
  return place;
}

}  // namespace mevaro
