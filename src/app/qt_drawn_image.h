#pragma once

// The drawn image with Qt: a QIcon whose engine runs the drawing handler with QPainter each
// time Qt asks for a size, at that size and device pixel ratio, so the icon stays crisp at
// every scale. A template is drawn in the style the maker is given (a colour, and maybe an edge
// colour around the shape), read at every drawing, so the icon can follow the desktop's colour
// scheme by being drawn again.
//
// Threads: the GUI thread only.

#include <functional>
#include <memory>
#include <optional>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSize>

#include "interface/drawn_image.h"
#include "interface/template_tint.h"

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

// How a template shows: its shape in `fill`, and with an `edge`, a ring of that colour about a
// pixel wide (two from 64 px up) around the shape and under its translucent parts.
struct QtTemplateStyle {
  // Implicit: a colour alone is the style of a plain glyph.
  QtTemplateStyle(QColor fillColor,  // NOLINT(google-explicit-constructor)
                  std::optional<QColor> edgeColor = std::nullopt)
      : fill(fillColor), edge(edgeColor) {}
  QColor fill;
  std::optional<QColor> edge;
};

// The style of `style`'s colours.
QtTemplateStyle qtTemplateStyle(const TemplateStyle& style);

// Draws `description` into a transparent image of `pixels`, fitted to its aspect and centred
// on whole pixels. A template's drawing keeps its alpha and takes the colours of `style`.
QImage renderDrawnImage(const DrawnImageDescription& description, QSize pixels,
                        const QtTemplateStyle& style);

class QtDrawnImage final : public ToolkitImage {
 public:
  QtDrawnImage(DrawnImageDescription description, std::function<QtTemplateStyle()> style);
  // Cheap to copy; every copy draws afresh when painted.
  const QIcon& icon() const { return icon_; }
  const std::string& accessibilityDescription() const;

 private:
  QIcon icon_;
  std::shared_ptr<const DrawnImageDescription> description_;
};

class QtDrawnImageMaker final : public DrawnImageMaking {
 public:
  // `templateStyle`: how templates show, asked at every drawing.
  explicit QtDrawnImageMaker(std::function<QtTemplateStyle()> templateStyle)
      : templateStyle_(std::move(templateStyle)) {}
  std::shared_ptr<const ToolkitImage> makeImage(DrawnImageDescription description) override;

 private:
  std::function<QtTemplateStyle()> templateStyle_;
};

}  // namespace mevaro
