#include "interface/template_tint.h"

#include <gtest/gtest.h>

namespace mevaro {
namespace {

TEST(TemplateTintTest, FollowsTheDesktopThenThePaletteThenThePanelsItKnows) {
  const DrawColor light = lightTemplateTint;
  const DrawColor dark = darkTemplateTint;
  static const struct {
    const char* name;
    std::optional<unsigned> portal;
    bool paletteIsDark;
    const char* desktop;
    DrawColor expected;
  } kCases[] = {
      {"dark scheme", 1, false, "KDE", light},
      {"light scheme wins over a dark-panel desktop", 2, true, "GNOME", dark},
      {"no preference, dark palette", 0, true, "KDE", light},
      {"no preference, GNOME", 0, false, "GNOME", light},
      {"no portal, desktop list", std::nullopt, false, "ubuntu:GNOME", light},
      {"no portal, GNOME Classic", std::nullopt, false, "GNOME-Classic:GNOME", light},
      {"no preference, KDE light", 0, false, "KDE", dark},
      {"unknown portal value", 7, false, "XFCE", dark},
      {"no desktop named", std::nullopt, false, "", dark},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(templateTint(desktopColorScheme(c.portal), c.paletteIsDark, c.desktop), c.expected);
  }
}

}  // namespace
}  // namespace mevaro
