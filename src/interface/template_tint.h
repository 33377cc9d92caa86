#pragma once

// The colours a template image shows in on a tray that does not tint templates itself (Linux
// panels show the pixels they are given). The image must stay legible on the panel, whose
// colour the bridge cannot see; it follows what the desktop says about its colour scheme, and
// where nothing is known it takes a form legible on any panel: a light glyph with a dark edge.

#include <optional>
#include <string_view>

#include "interface/drawn_image.h"

namespace mevaro {

// The desktop's colour-scheme preference as the XDG desktop portal reports it
// (org.freedesktop.appearance color-scheme: 0 no preference, 1 dark, 2 light).
enum class DesktopColorScheme { noPreference, dark, light };

// Reads the portal's number; anything else is no preference.
DesktopColorScheme desktopColorScheme(std::optional<unsigned> portalValue);

// The glyph's colour, and the colour of an edge drawn around it (none: the glyph alone).
struct TemplateStyle {
  DrawColor fill;
  std::optional<DrawColor> edge;
  bool operator==(const TemplateStyle&) const = default;
};

inline constexpr DrawColor lightTemplateTint{0.95, 0.95, 0.95, 1};
inline constexpr DrawColor darkTemplateTint{0.12, 0.12, 0.12, 1};

// The clean light form on a desktop whose panel is dark whatever its scheme (`currentDesktop`,
// XDG_CURRENT_DESKTOP, a colon-separated list naming GNOME or a relative), for a dark scheme,
// and with a dark application palette; the clean dark form for a light scheme elsewhere;
// otherwise the light glyph with a dark edge, which keeps a contrast of 3:1 on black, white
// and mid-grey panels alike.
TemplateStyle templateStyle(DesktopColorScheme scheme, bool paletteIsDark,
                            std::string_view currentDesktop);

}  // namespace mevaro
