/*
 * Checks which tint templateStyle picks for template images from the portal colour-scheme value,
 * whether the palette is dark, and the desktop name list. The case names give the portal values
 * used here: 1 is dark, 2 is light, 0 is no preference, and no value means no portal. The edged
 * style pairs the light tint with a dark edge, and applies when nothing else decides.
 */
#include "interface/template_tint.h"

#include <gtest/gtest.h>

namespace mevaro {
namespace {

// GNOME takes the light tint even under a light scheme. A light scheme elsewhere gives dark. With
// no preference, a dark palette or GNOME gives light, and otherwise edged.
TEST(TemplateTintTest, FollowsTheDesktopThenThePaletteThenThePanelsItKnows) {
  const TemplateStyle light{lightTemplateTint, std::nullopt};
  const TemplateStyle dark{darkTemplateTint, std::nullopt};
  const TemplateStyle edged{lightTemplateTint, darkTemplateTint};
  static const struct {
    const char* name;
    std::optional<unsigned> portal;
    bool paletteIsDark;
    const char* desktop;
    TemplateStyle expected;
  } kCases[] = {
      {"dark scheme", 1, false, "KDE", light},
      {"light scheme on GNOME, whose top bar stays dark", 2, false, "GNOME", light},
      {"light scheme elsewhere", 2, true, "KDE", dark},
      {"no preference, dark palette", 0, true, "KDE", light},
      {"no preference, GNOME", 0, false, "GNOME", light},
      {"no portal, desktop list", std::nullopt, false, "ubuntu:GNOME", light},
      {"no portal, GNOME Classic", std::nullopt, false, "GNOME-Classic:GNOME", light},
      {"no preference, KDE light", 0, false, "KDE", edged},
      {"unknown portal value", 7, false, "XFCE", edged},
      {"no desktop named", std::nullopt, false, "", edged},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The desktop is a colon-separated list, so "ubuntu:GNOME" and "GNOME-Classic:GNOME" both
    // match GNOME. An unknown portal value such as 7 is treated like no decision.
    EXPECT_EQ(templateStyle(desktopColorScheme(c.portal), c.paletteIsDark, c.desktop), c.expected);
  }
}

}  // namespace
}  // namespace mevaro
