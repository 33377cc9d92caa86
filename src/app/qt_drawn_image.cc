#include "app/qt_drawn_image.h"

#include <algorithm>
#include <cmath>
#include <utility>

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

}  // namespace

void QtDrawingContext::setAntialiasing(bool enabled) {
  painter_.setRenderHint(QPainter::Antialiasing, enabled);
}

void QtDrawingContext::scale(double factor) { painter_.scale(factor, factor); }

void QtDrawingContext::fill(const DrawShape& shape, DrawColor color, DrawMode mode) {
  painter_.save();
  if (mode == DrawMode::clear) painter_.setCompositionMode(QPainter::CompositionMode_Clear);
  painter_.fillPath(pathOf(shape), colorOf(color));
  painter_.restore();
}

void QtDrawingContext::stroke(const DrawShape& shape, DrawColor color, const DrawStroke& style,
                              DrawMode mode) {
  painter_.save();
  if (mode == DrawMode::clear) painter_.setCompositionMode(QPainter::CompositionMode_Clear);
  QPen pen(colorOf(color), style.lineWidth);
  pen.setCapStyle(style.cap == LineCap::round ? Qt::RoundCap : Qt::FlatCap);
  pen.setJoinStyle(style.join == LineJoin::round ? Qt::RoundJoin : Qt::MiterJoin);
  painter_.strokePath(pathOf(shape), pen);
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
