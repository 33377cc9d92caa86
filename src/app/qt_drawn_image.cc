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

// The engine behind a drawn QIcon: no stored pixmaps, every request is drawn.
class DrawnIconEngine final : public QIconEngine {
 public:
  DrawnIconEngine(std::shared_ptr<const DrawnImageDescription> description,
                  std::function<QColor()> tint)
      : description_(std::move(description)), tint_(std::move(tint)) {}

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
  QIconEngine* clone() const override { return new DrawnIconEngine(description_, tint_); }
  QString key() const override { return QStringLiteral("mevaro.drawn"); }

 private:
  QImage render(QSize pixels) const {
    return renderDrawnImage(*description_, pixels, tint_ ? tint_() : QColor(Qt::black));
  }

  std::shared_ptr<const DrawnImageDescription> description_;
  std::function<QColor()> tint_;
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

QImage renderDrawnImage(const DrawnImageDescription& description, QSize pixels, QColor tint) {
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
  if (description.isTemplate) {
    painter.resetTransform();
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), tint);
  }
  return image;
}

QtDrawnImage::QtDrawnImage(DrawnImageDescription description, std::function<QColor()> tint)
    : description_(std::make_shared<const DrawnImageDescription>(std::move(description))) {
  icon_ = QIcon(new DrawnIconEngine(description_, std::move(tint)));
}

const std::string& QtDrawnImage::accessibilityDescription() const {
  return description_->accessibilityDescription;
}

std::shared_ptr<const ToolkitImage> QtDrawnImageMaker::makeImage(
    DrawnImageDescription description) {
  return std::make_shared<const QtDrawnImage>(std::move(description), templateTint_);
}

}  // namespace mevaro
