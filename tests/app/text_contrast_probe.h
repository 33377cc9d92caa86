#pragma once

// Measures drawn text: the contrast between a region's background (its most common colour)
// and the pixel that stands out from it most, the core of the text's strokes.

#include <map>

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QRect>

#include "interface/text_contrast.h"

namespace mevaro::testing {

inline double drawnTextContrast(const QImage& picture, const QRect& region) {
  const QImage image = picture.convertToFormat(QImage::Format_RGB32);
  const QRect area = region.intersected(image.rect());
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
  }
  if (counts.empty()) return 1;
  QRgb background = counts.begin()->first;
  for (const auto& [color, count] : counts) {
    if (count > counts[background]) background = color;
  }
  const auto color = [](QRgb rgb) { return TextColor{qRed(rgb), qGreen(rgb), qBlue(rgb)}; };
  double strongest = 1;
  for (const auto& [rgb, count] : counts) {
    strongest = std::max(strongest, contrastRatio(color(rgb), color(background)));
  }
  return strongest;
}

// A dark desktop's palette, as a dark Qt or GTK theme gives it.
inline QPalette darkPalette() {
  QPalette palette;
  const QColor window(0x2b, 0x2b, 0x2b);
  const QColor base(0x1e, 0x1e, 0x1e);
  const QColor text(0xe6, 0xe6, 0xe6);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
  palette.setColor(QPalette::Mid, QColor(0x40, 0x40, 0x40));
  palette.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, QColor(0x6e, 0x6e, 0x6e));
  }
  return palette;
}

}  // namespace mevaro::testing
