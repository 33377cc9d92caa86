/*
 * Chooses the glyph and edge colours for template images on trays that show pixels as given, from
 * the portal's colour-scheme number, the application palette and XDG_CURRENT_DESKTOP.
 */
#include "interface/template_tint.h"

#include <algorithm>
#include <array>
#include <string>

namespace mevaro {
namespace {

// Desktops whose panel is dark whatever the application theme.
bool hasDarkPanel(std::string_view currentDesktop) {
  static constexpr std::array<std::string_view, 5> kDarkPanels = {"gnome", "unity", "pantheon",
                                                                  "budgie", "ubuntu"};
  // Each colon-separated entry is lowercased in ASCII and matched by substring, so "ubuntu:GNOME"
  // matches on its first entry and "X-Cinnamon" matches none.
  while (!currentDesktop.empty()) {
    const auto colon = currentDesktop.find(':');
    std::string name(currentDesktop.substr(0, colon));
    std::ranges::transform(name, name.begin(), [](unsigned char c) {
      return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    if (std::ranges::any_of(kDarkPanels, [&](std::string_view dark) {
          return name.find(dark) != std::string::npos;
        })) {
      return true;
    }
    if (colon == std::string_view::npos) break;
    currentDesktop.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

DesktopColorScheme desktopColorScheme(std::optional<unsigned> portalValue) {
  // An empty optional compares unequal to both numbers, so a missing portal value, like 0 or any
  // other number, gives noPreference.
  if (portalValue == 1u) return DesktopColorScheme::dark;
  if (portalValue == 2u) return DesktopColorScheme::light;
  return DesktopColorScheme::noPreference;
}

TemplateStyle templateStyle(DesktopColorScheme scheme, bool paletteIsDark,
                            std::string_view currentDesktop) {
  // GNOME's top bar stays dark under its light style too.
  if (hasDarkPanel(currentDesktop)) return {lightTemplateTint, std::nullopt};
  switch (scheme) {
    case DesktopColorScheme::dark:
      return {lightTemplateTint, std::nullopt};
    case DesktopColorScheme::light:
      return {darkTemplateTint, std::nullopt};
    case DesktopColorScheme::noPreference:
      break;
  }
  // With no preference known, a dark palette takes the light glyph alone, and a light palette
  // reaches the last line and gets the light glyph with the dark edge.
  if (paletteIsDark) return {lightTemplateTint, std::nullopt};
  return {lightTemplateTint, darkTemplateTint};
}

}  // namespace mevaro
