#include "app/qt_drawn_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "app/qt_application.h"
#include "interface/status_icon.h"

namespace mevaro {
namespace {

using BridgeStatusIcon::State;

const QColor kTint(200, 40, 10);

class QtDrawnImageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::qtApplication(); }

  // The state drawn through the icon at 28 x 20 points, so one grid unit is one point.
  static QImage draw(State state, qreal ratio) {
    QtDrawnImageMaker maker([] { return kTint; });
    BridgeStatusIcon::ImageCache cache(maker);
    const auto& image = dynamic_cast<const QtDrawnImage&>(*cache.image(state));
    QImage drawn = image.icon().pixmap(QSize(28, 20), ratio).toImage();
    return drawn;
  }
};

// The least and the greatest opacity (0...1) of the pixels that show the square of one grid
// unit centred on (x, y). At 1x a line rarely covers a whole pixel, so a line is looked for in
// the pixels around its point and a cut-out as one of them being clear.
std::pair<double, double> opacityAround(const QImage& image, double x, double y) {
  const double ratio = image.devicePixelRatio();
  double least = 1;
  double greatest = 0;
  const int left = static_cast<int>(std::floor((x - 0.5) * ratio));
  const int right = static_cast<int>(std::ceil((x + 0.5) * ratio)) - 1;
  const int top = static_cast<int>(std::floor((y - 0.5) * ratio));
  const int bottom = static_cast<int>(std::ceil((y + 0.5) * ratio)) - 1;
  for (int px = left; px <= right; ++px) {
    for (int py = top; py <= bottom; ++py) {
      const double opacity = image.pixelColor(px, py).alphaF();
      least = std::min(least, opacity);
      greatest = std::max(greatest, opacity);
    }
  }
  return {least, greatest};
}

TEST_F(QtDrawnImageTest, EveryStateAtOneAndTwoTimes) {
  // clear: a pixel at the point is (nearly) empty; faint: the glyph's 0.4 or 0.45 opacity
  // (times the coverage of a 1.5-unit line at 1x); solid: full opacity (likewise).
  enum Expect { clear, faint, solid };
  struct Probe {
    const char* what;
    double x, y;
    Expect expect;
  };
  static const struct {
    State state;
    std::vector<Probe> probes;
  } kCases[] = {
      {State::ready,
       {{"frame's left edge", 3, 10, solid},
        {"chevron's tip", 11, 10, solid},
        {"underscore", 16, 13, solid},
        {"inside the frame", 6, 5, clear},
        {"outside the frame", 1, 1, clear}}},
      {State::starting,
       {{"frame's left edge", 3, 10, faint},
        {"chevron's tip", 11, 10, faint},
        {"inside the frame", 6, 5, clear}}},
      {State::noUsableTool,
       {{"badge dot", 24.5, 4.5, solid},
        {"ring cut through the frame", 21, 3, clear},
        {"frame away from the badge", 10, 3, solid},
        {"frame's left edge", 3, 10, solid}}},
      {State::failed,
       {{"strike-through on the frame", 22.4, 3, solid},
        {"gap cut beside the strike", 20, 3, clear},
        {"frame away from the strike", 10, 3, faint},
        {"strike-through in the middle", 14, 9.5, solid}}},
      {State::working,
       {{"solid badge", 5, 5, solid},
        {"badge edge", 2.5, 10, solid},
        {"chevron cut out", 11, 10, clear},
        {"underscore cut out", 16, 13, clear},
        {"outside the badge", 1, 1, clear}}},
  };
  for (const qreal ratio : {1.0, 2.0}) {
    for (const auto& c : kCases) {
      const QImage image = draw(c.state, ratio);
      ASSERT_EQ(image.size(), QSize(28, 20) * ratio);
      for (const Probe& probe : c.probes) {
        SCOPED_TRACE(::testing::Message() << "state " << static_cast<int>(c.state) << " at "
                                          << ratio << "x: " << probe.what);
        const auto [least, greatest] = opacityAround(image, probe.x, probe.y);
        switch (probe.expect) {
          case clear:
            EXPECT_LT(least, 0.1);
            break;
          case faint:
            EXPECT_GT(greatest, 0.25);
            EXPECT_LT(greatest, 0.55);
            break;
          case solid:
            EXPECT_GT(greatest, 0.7);
            break;
        }
      }
    }
  }
}

TEST_F(QtDrawnImageTest, TemplateTakesTheTintAndKeepsTheAspectInASquare) {
  EXPECT_EQ(draw(State::working, 1).pixelColor(5, 5), kTint);

  // A tray asks for squares (22 x 22 px over the desktop's item protocol): the glyph is
  // centred at the full width, nothing cut off at the sides.
  QtDrawnImageMaker maker([] { return kTint; });
  const auto image = maker.makeImage(BridgeStatusIcon::imageDescription(State::working));
  const QImage square =
      dynamic_cast<const QtDrawnImage&>(*image).icon().pixmap(QSize(22, 22)).toImage();
  ASSERT_EQ(square.size(), QSize(22, 22));
  EXPECT_LT(square.pixelColor(11, 1).alphaF(), 0.1);   // above the badge
  EXPECT_GT(square.pixelColor(11, 5).alphaF(), 0.85);  // the badge's top
  EXPECT_GT(square.pixelColor(2, 11).alphaF(), 0.5);   // its left edge, near the border
  EXPECT_LT(square.pixelColor(11, 20).alphaF(), 0.1);  // below the badge
}

// WCAG's relative luminance and contrast ratio.
double luminance(QColor color) {
  const auto channel = [](double c) {
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
         0.0722 * channel(color.blueF());
}
double contrast(QColor a, QColor b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The share of the glyph's outline that a viewer can trace on `panel`. The shape is where the
// plain template is at least half as opaque as anywhere; its outline, the shape's pixels next to
// one outside it (all of a thin line, the rim of a filled badge). An outline pixel is traced
// when it, or one next to it, differs from the panel by a contrast of 3:1 or more once the icon
// is laid on the panel.
double traceableShare(const QImage& shape, const QImage& icon, QColor panel) {
  QImage onPanel(icon.size(), QImage::Format_ARGB32);
  onPanel.fill(panel);
  {
    QPainter painter(&onPanel);
    painter.drawImage(0, 0, icon);
  }
  int most = 0;
  for (int y = 0; y < shape.height(); ++y) {
    for (int x = 0; x < shape.width(); ++x) most = std::max(most, shape.pixelColor(x, y).alpha());
  }
  const auto inShape = [&](int x, int y) {
    return shape.rect().contains(x, y) && shape.pixelColor(x, y).alpha() * 2 >= most;
  };
  int outline = 0;
  int traced = 0;
  for (int y = 0; y < shape.height(); ++y) {
    for (int x = 0; x < shape.width(); ++x) {
      if (!inShape(x, y) ||
          (inShape(x - 1, y) && inShape(x + 1, y) && inShape(x, y - 1) && inShape(x, y + 1))) {
        continue;
      }
      ++outline;
      bool seen = false;
      for (int dy = -1; dy <= 1 && !seen; ++dy) {
        for (int dx = -1; dx <= 1 && !seen; ++dx) {
          const QPoint p(x + dx, y + dy);
          seen = onPanel.rect().contains(p) && contrast(onPanel.pixelColor(p), panel) >= 3;
        }
      }
      traced += seen ? 1 : 0;
    }
  }
  return outline == 0 ? 0 : static_cast<double>(traced) / outline;
}

// With no colour scheme known the icon is drawn light with a dark edge, and every state stays
// traceable on a black, a white and a mid-grey panel at every common panel size; the plain dark
// glyph it replaces is lost on a black panel. One exception: the starting state's glyph is
// dimmed to 40% on purpose, and its light 1.2 px lines at 16 px cannot stand out from black.
TEST_F(QtDrawnImageTest, TheEdgedGlyphKeepsItsContrastOnAnyPanel) {
  const QColor light = QColor::fromRgbF(0.95f, 0.95f, 0.95f);
  const QColor dark = QColor::fromRgbF(0.12f, 0.12f, 0.12f);
  const QtTemplateStyle edged(light, dark);
  const QColor panels[] = {QColor(Qt::black), QColor(Qt::white), QColor(0x80, 0x80, 0x80)};
  for (const State state :
       {State::starting, State::ready, State::noUsableTool, State::failed, State::working}) {
    const DrawnImageDescription description = BridgeStatusIcon::imageDescription(state);
    for (const int size : {16, 22, 24, 32}) {
      const QImage shape = renderDrawnImage(description, QSize(size, size), QColor(Qt::black));
      const QImage icon = renderDrawnImage(description, QSize(size, size), edged);
      for (const QColor& panel : panels) {
        SCOPED_TRACE(::testing::Message() << "state " << static_cast<int>(state) << ", " << size
                                          << " px, panel " << panel.name().toStdString());
        const bool dimOnBlack = state == State::starting && size == 16 && panel == Qt::black;
        EXPECT_GE(traceableShare(shape, icon, panel), dimOnBlack ? 0.3 : 0.95);
      }
    }
  }
  const DrawnImageDescription ready = BridgeStatusIcon::imageDescription(State::ready);
  const QImage plainDark = renderDrawnImage(ready, QSize(22, 22), dark);
  EXPECT_LT(traceableShare(plainDark, plainDark, Qt::black), 0.1);
  const QImage plainLight = renderDrawnImage(ready, QSize(22, 22), light);
  EXPECT_LT(traceableShare(plainLight, plainLight, Qt::white), 0.1);
  // Inside the frame the edge is one solid plate at 22 px, not edges with a pixel of panel
  // between them (a hollow smear on a light panel): grid point (16, 8.5), clear of the prompt.
  for (const int size : {22, 44}) {
    const QImage edgedReady = renderDrawnImage(ready, QSize(size, size), edged);
    const double unit = size / 28.0;
    const QColor inside = edgedReady.pixelColor(
        static_cast<int>(16 * unit), static_cast<int>((size - 20 * unit) / 2 + 8.5 * unit));
    EXPECT_EQ(inside.alpha(), 255) << size << " px";
    EXPECT_EQ(inside.rgb(), dark.rgb()) << size << " px";
  }
}

// How much of the frame's top edge lies in its strongest row of pixels: 1 for a line one whole
// pixel wide, a half for one of two, and less for a line smeared over the rows beside it. Read
// between grid units 8 and 20 across and above unit 5, where nothing else is drawn.
double topEdgeInOneRow(const QImage& shape) {
  const double unit = shape.width() / 28.0;
  const double top = (shape.height() - 20 * unit) / 2;
  double total = 0;
  double strongest = 0;
  for (int y = 0; y < static_cast<int>(top + 5 * unit); ++y) {
    double row = 0;
    for (int x = static_cast<int>(8 * unit); x < static_cast<int>(20 * unit); ++x) {
      row += shape.pixelColor(x, y).alphaF();
    }
    total += row;
    strongest = std::max(strongest, row);
  }
  return total == 0 ? 0 : strongest / total;
}

TEST_F(QtDrawnImageTest, LinesSitOnWholePixelsAtEverySize) {
  const DrawnImageDescription description = BridgeStatusIcon::imageDescription(State::ready);
  // 16 to 32 px at 1x, and the same slots at 2x.
  for (const int pixels : {16, 22, 24, 32, 44, 48, 64}) {
    SCOPED_TRACE(::testing::Message() << pixels << " px");
    const QImage shape = renderDrawnImage(description, QSize(pixels, pixels), QColor(Qt::black));
    // A line of 1.5 units is as many whole rows wide as it comes to, each with its share.
    const double rows = std::max(1.0, std::round(1.5 * pixels / 28.0));
    EXPECT_GE(topEdgeInOneRow(shape), 0.95 / rows);
  }
}

}  // namespace
}  // namespace mevaro
