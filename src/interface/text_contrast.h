#pragma once

// Contrast between text and its background, as the WCAG 2 contrast ratio of the two colours'
// relative luminances: (L1 + 0.05) / (L2 + 0.05), from 1 (same luminance) to 21 (black on
// white). Body text reads well from 4.5 up.

namespace mevaro {

// An opaque sRGB colour, each part 0…255.
struct TextColor {
  int red = 0;
  int green = 0;
  int blue = 0;
  friend bool operator==(const TextColor&, const TextColor&) = default;
};

inline constexpr double kLegibleContrast = 4.5;

double relativeLuminance(TextColor color);
double contrastRatio(TextColor a, TextColor b);

// The colour of a secondary line (a path under a tool's name): `text` blended part of the way
// towards `background`, as far as it stays above kLegibleContrast with some room (4.8:1) — or
// `text` itself where even that is too faint.
TextColor secondaryTextColor(TextColor text, TextColor background);

}  // namespace mevaro
