#include "interface/text_contrast.h"

#include <algorithm>
#include <cmath>

namespace mevaro {

namespace {

double linear(int part) {
  const double value = std::clamp(part, 0, 255) / 255.0;
  return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

int blend(int from, int to, double share) {
  return static_cast<int>(std::lround(from + (to - from) * share));
}

// Room above the threshold, so rounding in a toolkit's own blending cannot take it below.
constexpr double kSecondaryContrast = 4.8;
// How far a secondary line leans towards the background at most.
constexpr double kMostShare = 0.45;

}  // namespace

double relativeLuminance(TextColor color) {
  return 0.2126 * linear(color.red) + 0.7152 * linear(color.green) + 0.0722 * linear(color.blue);
}

double contrastRatio(TextColor a, TextColor b) {
  const double first = relativeLuminance(a);
  const double second = relativeLuminance(b);
  return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

TextColor secondaryTextColor(TextColor text, TextColor background) {
  for (double share = kMostShare; share > 0; share -= 0.05) {
    const TextColor mixed{blend(text.red, background.red, share),
                          blend(text.green, background.green, share),
                          blend(text.blue, background.blue, share)};
    if (contrastRatio(mixed, background) >= kSecondaryContrast) return mixed;
  }
  return text;
}

}  // namespace mevaro
