#include "app/qt_drawn_image.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace mevaro {
namespace {

QPainterPath pathOf(const DrawShape& shape) {
  QPainterPath path;
  if (const auto* oval = std::get_if<DrawOval>(&shape)) {
    const DrawRect& r = oval->bounds;
    path.addEllipse(QRectF(r.x, r.y, r.width, r.height));
  } else if (const auto* rounded = std::get_if<DrawRoundedRect>(&shape)) {
    const DrawRect& r = rounded->bounds;
    path.addRoundedRect(QRectF(r.x, r.y, r.width, r.height), rounded->radius, rounded->radius);
  } else if (const auto* open = std::get_if<DrawOpenPath>(&shape); open && !open->points.empty()) {
    path.moveTo(open->points.front().x, open->points.front().y);
    for (auto point = open->points.begin() + 1; point != open->points.end(); ++point) {
      path.lineTo(point->x, point->y);
    }
  }
  return path;
}

QColor colorOf(DrawColor color) {
  return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                          static_cast<float>(color.blue), static_cast<float>(color.opacity));
}

// Fills with `edge` every pixel of `ring` that the outside cannot reach without passing within
// `reach` pixels of the ring: the inside of a frame becomes one plate under the glyph, instead
// of gaps a pixel or two wide between edges, which blur into a hollow smear at small sizes on a
// light panel. The reach closes narrow cuts in the frame (the badge's clear ring) as well.
void fillEnclosed(QImage& ring, QColor edge, int reach) {
  // Worked on with a margin around the image, so the outside also flows around a glyph that
  // touches the image's border.
  const int margin = reach + 1;
  const int width = ring.width() + 2 * margin;
  const int height = ring.height() + 2 * margin;
  const auto index = [width](int x, int y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x);
  };
  // Whether any pixel of `marked` lies within `reach` of (x, y).
  const auto near = [&](const std::vector<char>& marked, int x, int y) {
    for (int sy = std::max(0, y - reach); sy <= std::min(height - 1, y + reach); ++sy) {
      for (int sx = std::max(0, x - reach); sx <= std::min(width - 1, x + reach); ++sx) {
        if (marked[index(sx, sy)]) return true;
      }
    }
    return false;
  };
  std::vector<char> wall(index(0, height), 0);
  for (int y = 0; y < ring.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(ring.constScanLine(y));
    for (int x = 0; x < ring.width(); ++x) {
      wall[index(x + margin, y + margin)] = qAlpha(row[x]) >= 128 ? 1 : 0;
    }
  }
  std::vector<char> outside(index(0, height), 0);
  std::vector<std::pair<int, int>> pending{{0, 0}};
  outside[0] = 1;
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    for (const auto& [nx, ny] : {std::pair{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}}) {
      if (nx < 0 || ny < 0 || nx >= width || ny >= height || outside[index(nx, ny)]) continue;
      if (near(wall, nx, ny)) continue;
      outside[index(nx, ny)] = 1;
      pending.emplace_back(nx, ny);
    }
  }
  const QRgb plate = qPremultiply(qRgba(edge.red(), edge.green(), edge.blue(), 255));
  for (int y = 0; y < ring.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(ring.scanLine(y));
    for (int x = 0; x < ring.width(); ++x) {
      // The outside reaches up to the wall again, so only what lies behind it is filled.
      if (!near(outside, x + margin, y + margin)) row[x] = plate;
    }
  }
}

// `shape` laid over a ring of `edge` around it, `radius` pixels wide: the ring's opacity at a
// pixel is the greatest opacity of the shape within the radius, measured against half the
// shape's own greatest opacity, so that a faint glyph still gets a full edge.
QImage edgeUnder(const QImage& shape, QColor edge, int radius) {
  const QImage source = shape.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  int strongest = 1;
  for (int y = 0; y < source.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
    for (int x = 0; x < source.width(); ++x) strongest = std::max(strongest, qAlpha(in[x]));
  }
  QImage ring(source.size(), QImage::Format_ARGB32_Premultiplied);
  const int width = source.width();
  const int height = source.height();
  for (int y = 0; y < height; ++y) {
    auto* out = reinterpret_cast<QRgb*>(ring.scanLine(y));
    for (int x = 0; x < width; ++x) {
      int most = 0;
      for (int dy = -radius; dy <= radius; ++dy) {
        const int sy = y + dy;
        if (sy < 0 || sy >= height) continue;
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(sy));
        for (int dx = -radius; dx <= radius; ++dx) {
          const int sx = x + dx;
          if (sx >= 0 && sx < width) most = std::max(most, qAlpha(in[sx]));
        }
      }
      const int alpha = std::min(255, most * 2 * 255 / strongest);
      out[x] = qPremultiply(qRgba(edge.red(), edge.green(), edge.blue(), alpha));
    }
  }
  fillEnclosed(ring, edge, std::max(1, height / 14));
  QPainter painter(&ring);
  painter.drawImage(0, 0, source);
  return ring;
}

// The engine behind a drawn QIcon: no stored pixmaps, every request is drawn.
class DrawnIconEngine final : public QIconEngine {
 public:
  DrawnIconEngine(std::shared_ptr<const DrawnImageDescription> description,
                  std::function<QtTemplateStyle()> style)
      : description_(std::move(description)), style_(std::move(style)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    // Drawn apart and laid on top, so the clearing parts erase only the icon's own pixels,
    // never what the tray painted beneath.
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1;
    QImage image = render(rect.size() * ratio);
    image.setDevicePixelRatio(ratio);
    painter->drawImage(rect, image);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
    return QPixmap::fromImage(render(size));
  }
  // `size` is already in device pixels.
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal) override {
    return QPixmap::fromImage(render(size));
  }
  QIconEngine* clone() const override { return new DrawnIconEngine(description_, style_); }
  QString key() const override { return QStringLiteral("mevaro.drawn"); }

 private:
  QImage render(QSize pixels) const {
    return renderDrawnImage(*description_, pixels,
                            style_ ? style_() : QtTemplateStyle(QColor(Qt::black)));
  }

  std::shared_ptr<const DrawnImageDescription> description_;
  std::function<QtTemplateStyle()> style_;
};

double scaleOf(const QTransform& transform) { return std::sqrt(std::abs(transform.determinant())); }

// `shape` in device pixels, its points on the pixel grid moved by `offset` (0: pixel edges,
// 0.5: pixel centres). Ovals and radii are scaled, not snapped.
DrawShape onPixels(const DrawShape& shape, const QTransform& transform, double offset) {
  const auto snap = [&](double x, double y) {
    const QPointF mapped = transform.map(QPointF(x, y));
    return DrawPoint{std::round(mapped.x() - offset) + offset,
                     std::round(mapped.y() - offset) + offset};
  };
  const auto snapRect = [&](const DrawRect& r) {
    const DrawPoint from = snap(r.x, r.y);
    const DrawPoint to = snap(r.x + r.width, r.y + r.height);
    return DrawRect{from.x, from.y, to.x - from.x, to.y - from.y};
  };
  if (const auto* oval = std::get_if<DrawOval>(&shape)) {
    // Round shapes show no straight edge to sharpen; moved, they would no longer be
    // concentric with what they were drawn around.
    const DrawRect& r = oval->bounds;
    const QRectF mapped = transform.mapRect(QRectF(r.x, r.y, r.width, r.height));
    return DrawOval{{mapped.x(), mapped.y(), mapped.width(), mapped.height()}};
  }
  if (const auto* rounded = std::get_if<DrawRoundedRect>(&shape)) {
    return DrawRoundedRect{snapRect(rounded->bounds), rounded->radius * scaleOf(transform)};
  }
  DrawOpenPath path;
  for (const DrawPoint& point : std::get<DrawOpenPath>(shape).points) {
    path.points.push_back(snap(point.x, point.y));
  }
  return path;
}

}  // namespace

void QtDrawingContext::setAntialiasing(bool enabled) {
  painter_.setRenderHint(QPainter::Antialiasing, enabled);
}

void QtDrawingContext::scale(double factor) { painter_.scale(factor, factor); }

void QtDrawingContext::fill(const DrawShape& shape, DrawColor color, DrawMode mode) {
  painter_.save();
  if (mode == DrawMode::clear) painter_.setCompositionMode(QPainter::CompositionMode_Clear);
  const QTransform transform = painter_.worldTransform();
  painter_.resetTransform();
  // A filled shape's edges on pixel edges.
  painter_.fillPath(pathOf(onPixels(shape, transform, 0)), colorOf(color));
  painter_.restore();
}

void QtDrawingContext::stroke(const DrawShape& shape, DrawColor color, const DrawStroke& style,
                              DrawMode mode) {
  painter_.save();
  if (mode == DrawMode::clear) painter_.setCompositionMode(QPainter::CompositionMode_Clear);
  const QTransform transform = painter_.worldTransform();
  painter_.resetTransform();
  // Whole pixels wide, and centred on pixel centres when odd, on pixel edges when even, so
  // that a line covers whole pixels instead of smearing over two half-covered ones.
  const double width = std::max(1.0, std::round(style.lineWidth * scaleOf(transform)));
  const double offset = std::fmod(width, 2) == 1 ? 0.5 : 0;
  QPen pen(colorOf(color), width);
  pen.setCapStyle(style.cap == LineCap::round ? Qt::RoundCap : Qt::FlatCap);
  pen.setJoinStyle(style.join == LineJoin::round ? Qt::RoundJoin : Qt::MiterJoin);
  painter_.strokePath(pathOf(onPixels(shape, transform, offset)), pen);
  painter_.restore();
}

QtTemplateStyle qtTemplateStyle(const TemplateStyle& style) {
  if (!style.edge) return QtTemplateStyle(colorOf(style.fill));
  return {colorOf(style.fill), colorOf(*style.edge)};
}

QImage renderDrawnImage(const DrawnImageDescription& description, QSize pixels,
                        const QtTemplateStyle& style) {
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  if (pixels.isEmpty() || description.width <= 0 || description.height <= 0) return image;

  const double scale =
      std::min(pixels.width() / description.width, pixels.height() / description.height);
  const double width = description.width * scale;
  const double height = description.height * scale;
  QPainter painter(&image);
  // Whole-pixel offsets keep the drawing's lines where it put them.
  painter.translate(std::round((pixels.width() - width) / 2),
                    std::round((pixels.height() - height) / 2));
  QtDrawingContext context(painter);
  if (description.draw) description.draw(&context, {0, 0, width, height});
  if (!description.isTemplate) return image;
  painter.resetTransform();
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), style.fill);
  painter.end();
  if (!style.edge) return image;
  QImage edged = edgeUnder(image, *style.edge, pixels.height() >= 64 ? 2 : 1);
  edged.setDevicePixelRatio(image.devicePixelRatio());
  return edged;
}

QtDrawnImage::QtDrawnImage(DrawnImageDescription description,
                           std::function<QtTemplateStyle()> style)
    : description_(std::make_shared<const DrawnImageDescription>(std::move(description))) {
  icon_ = QIcon(new DrawnIconEngine(description_, std::move(style)));
}

const std::string& QtDrawnImage::accessibilityDescription() const {
  return description_->accessibilityDescription;
}

std::shared_ptr<const ToolkitImage> QtDrawnImageMaker::makeImage(
    DrawnImageDescription description) {
  return std::make_shared<const QtDrawnImage>(std::move(description), templateStyle_);
}

}  // namespace mevaro
