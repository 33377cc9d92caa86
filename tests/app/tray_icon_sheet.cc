// Draws the tray icon as panels show it, for people to look at: every state at 16, 22, 24 and
// 32 px on a black, a white and a mid-grey (#808080) panel, through the drawing code the tray
// uses, in the form the bridge takes when it knows nothing of the panel's colour. One sheet at
// 1x and one at 2x (the same slots on a panel of device pixel ratio 2).
//
// Usage: tray_icon_sheet <output directory>   (writes tray-icon-1x.png and tray-icon-2x.png)

#include <cstdio>
#include <string>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "app/qt_drawn_image.h"
#include "interface/status_icon.h"
#include "interface/template_tint.h"

namespace {

using mevaro::BridgeStatusIcon::State;

constexpr State kStates[] = {State::starting, State::ready, State::noUsableTool, State::failed,
                             State::working};
constexpr int kSizes[] = {16, 22, 24, 32};
const QColor kPanels[] = {QColor(0, 0, 0), QColor(255, 255, 255), QColor(0x80, 0x80, 0x80)};
// Logical pixels around each icon and between the groups of one size.
constexpr int kGap = 6;
constexpr int kGroupGap = 18;

QImage sheet(int scale) {
  const auto style = mevaro::qtTemplateStyle(
      mevaro::templateStyle(mevaro::DesktopColorScheme::noPreference, false, ""));
  int width = kGroupGap;
  for (const int size : kSizes) {
    width += static_cast<int>(std::size(kStates)) * (size + kGap) + kGroupGap;
  }
  const int rowHeight = kSizes[std::size(kSizes) - 1] + 2 * kGap;
  QImage image(width * scale, rowHeight * static_cast<int>(std::size(kPanels)) * scale,
               QImage::Format_ARGB32);
  QPainter painter(&image);
  for (std::size_t row = 0; row < std::size(kPanels); ++row) {
    const int top = static_cast<int>(row) * rowHeight;
    painter.fillRect(0, top * scale, width * scale, rowHeight * scale, kPanels[row]);
    int left = kGroupGap;
    for (const int size : kSizes) {
      for (const State state : kStates) {
        const mevaro::QtDrawnImage drawn(mevaro::BridgeStatusIcon::imageDescription(state),
                                         [&style] { return style; });
        // Drawn for the panel's pixel ratio, and placed pixel for pixel on the sheet.
        QImage icon = drawn.icon().pixmap(QSize(size, size), scale).toImage();
        icon.setDevicePixelRatio(1);
        const int y = top + (rowHeight - size) / 2;
        painter.drawImage(QPoint(left * scale, y * scale), icon);
        left += size + kGap;
      }
      left += kGroupGap;
    }
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
    return 2;
  }
  const QString directory = QString::fromLocal8Bit(argv[1]);
  QGuiApplication application(argc, argv);
  for (const int scale : {1, 2}) {
    const QString file = QStringLiteral("%1/tray-icon-%2x.png").arg(directory).arg(scale);
    if (!sheet(scale).save(file)) {
      std::fprintf(stderr, "tray_icon_sheet: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
