#include "interface/menu_placement.h"

#include <gtest/gtest.h>

namespace mevaro {
namespace {

TEST(MenuPlacementTest, OpensBesideThePanelAlignedWithTheIcon) {
  const ScreenRect screen{0, 0, 1024, 640};
  const int width = 240;
  const int height = 300;
  const struct {
    const char* name;
    ScreenRect icon;
    ScreenRect available;
    ScreenPoint place;
  } kCases[] = {
      // A 24 px panel at the top: the menu hangs from its lower edge, not from the pointer.
      {"top panel", {700, 1, 22, 22}, {0, 24, 1024, 616}, {700, 24}},
      {"top panel, no work area known", {700, 1, 22, 22}, screen, {700, 23}},
      {"top panel, icon at the right end", {1000, 1, 22, 22}, {0, 24, 1024, 616}, {784, 24}},
      {"bottom panel", {40, 612, 24, 24}, {0, 0, 1024, 608}, {40, 308}},
      {"bottom panel, no work area known", {40, 612, 24, 24}, screen, {40, 312}},
      {"left panel", {2, 300, 24, 24}, {30, 0, 994, 640}, {30, 300}},
      {"left panel near the bottom", {2, 600, 24, 24}, {30, 0, 994, 640}, {30, 340}},
      {"right panel", {998, 100, 24, 24}, {0, 0, 994, 640}, {754, 100}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trayMenuPlace(c.icon, width, height, screen, c.available), c.place);
  }
}

TEST(MenuPlacementTest, FollowsTheScreenOfTheIcon) {
  // A second screen to the right of the first, with its panel at the top.
  const ScreenRect second{1920, 0, 1280, 1024};
  EXPECT_EQ(trayMenuPlace({3150, 0, 24, 24}, 200, 400, second, {1920, 28, 1280, 996}),
            (ScreenPoint{3000, 28}));
}

}  // namespace
}  // namespace mevaro
