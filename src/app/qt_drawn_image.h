#pragma once

// The drawn image with Qt: a QIcon whose engine runs the drawing handler with QPainter each
// time Qt asks for a size, at that size and device pixel ratio, so the icon stays crisp at
// every scale. A template is drawn in the tint the maker is given, read at every drawing, so
// the icon can follow the desktop's colour scheme by being drawn again.
//
// Threads: the GUI thread only.

#include <functional>
#include <memory>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSize>

#include "interface/drawn_image.h"

class QPainter;

namespace mevaro {

// DrawingContext over a QPainter. Clear mode erases with QPainter::CompositionMode_Clear.
class QtDrawingContext final : public DrawingContext {
 public:
  explicit QtDrawingContext(QPainter& painter) : painter_(painter) {}
  void setAntialiasing(bool enabled) override;
  void scale(double factor) override;
  void fill(const DrawShape& shape, DrawColor color, DrawMode mode) override;
  void stroke(const DrawShape& shape, DrawColor color, const DrawStroke& style,
              DrawMode mode) override;

 private:
  QPainter& painter_;
};

// Draws `description` into a transparent image of `pixels`, fitted to its aspect and centred
// on whole pixels. A template's drawing keeps its alpha and takes the colour `tint`.
QImage renderDrawnImage(const DrawnImageDescription& description, QSize pixels, QColor tint);

class QtDrawnImage final : public ToolkitImage {
 public:
  QtDrawnImage(DrawnImageDescription description, std::function<QColor()> tint);
  // Cheap to copy; every copy draws afresh when painted.
  const QIcon& icon() const { return icon_; }
  const std::string& accessibilityDescription() const;

 private:
  QIcon icon_;
  std::shared_ptr<const DrawnImageDescription> description_;
};

class QtDrawnImageMaker final : public DrawnImageMaking {
 public:
  // `templateTint`: the colour templates show in, asked at every drawing.
  explicit QtDrawnImageMaker(std::function<QColor()> templateTint)
      : templateTint_(std::move(templateTint)) {}
  std::shared_ptr<const ToolkitImage> makeImage(DrawnImageDescription description) override;

 private:
  std::function<QColor()> templateTint_;
};

}  // namespace mevaro
