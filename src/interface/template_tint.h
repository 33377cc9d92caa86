#pragma once

// The colour a template image shows in on a tray that does not tint templates itself (Linux
// panels show the pixels they are given). The image must stay legible on the panel, whose
// colour the bridge cannot see; it follows what the desktop says about its colour scheme.

#include <optional>
#include <string_view>

#include "interface/drawn_image.h"

namespace mevaro {

// The desktop's colour-scheme preference as the XDG desktop portal reports it
// (org.freedesktop.appearance color-scheme: 0 no preference, 1 dark, 2 light).
enum class DesktopColorScheme { noPreference, dark, light };

// Reads the portal's number; anything else is no preference.
DesktopColorScheme desktopColorScheme(std::optional<unsigned> portalValue);

// A light tint for a dark scheme and a dark tint for a light one. Without a preference: light
// when the application palette is dark, or when `currentDesktop` (XDG_CURRENT_DESKTOP, a
// colon-separated list) names a desktop whose panel stays dark under its light theme (GNOME
// and its relatives); dark otherwise.
DrawColor templateTint(DesktopColorScheme scheme, bool paletteIsDark,
                       std::string_view currentDesktop);

inline constexpr DrawColor lightTemplateTint{0.95, 0.95, 0.95, 1};
inline constexpr DrawColor darkTemplateTint{0.12, 0.12, 0.12, 1};

}  // namespace mevaro
