#pragma once

// The toolkit's drawn image: a picture described by a size and a drawing handler, drawn by the
// toolkit on demand at whatever scale it needs. The handler draws with the few operations of
// DrawingContext (ovals, rounded rectangles and open paths; fill and stroke colours with
// opacity; line width, round caps and joins; an erasing mode), so the same drawing serves Qt,
// a recording fake in tests, and any later toolkit.
//
// Threads: images are made, drawn and read on the main thread only.

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace mevaro {

struct DrawPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const DrawPoint&, const DrawPoint&) = default;
};

struct DrawRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const DrawRect&, const DrawRect&) = default;
};

struct DrawOval {
  DrawRect bounds;
  friend bool operator==(const DrawOval&, const DrawOval&) = default;
};

struct DrawRoundedRect {
  DrawRect bounds;
  double radius = 0;  // the same on both axes
  friend bool operator==(const DrawRoundedRect&, const DrawRoundedRect&) = default;
};

// A polyline that is not closed: stroking it draws no segment from the last point back to
// the first.
struct DrawOpenPath {
  std::vector<DrawPoint> points;
  friend bool operator==(const DrawOpenPath&, const DrawOpenPath&) = default;
};

using DrawShape = std::variant<DrawOval, DrawRoundedRect, DrawOpenPath>;

// How a shape's pixels meet what is already drawn.
enum class DrawMode {
  normal,  // source over: the colour is laid on top at its opacity
  clear,   // erases what is under the shape to full transparency; the colour is ignored
};

// A colour with its opacity, each part 0…1. Drawings meant as templates use black and vary
// only the opacity; the toolkit decides the colour they show in.
struct DrawColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double opacity = 1;
  friend bool operator==(const DrawColor&, const DrawColor&) = default;
};

enum class LineCap { butt, round };
enum class LineJoin { miter, round };

struct DrawStroke {
  double lineWidth = 1;
  LineCap cap = LineCap::butt;
  LineJoin join = LineJoin::miter;
  friend bool operator==(const DrawStroke&, const DrawStroke&) = default;
};

// What a drawing handler draws on. Coordinates start in the units of the handler's `bounds`
// (points, or the pixels the toolkit draws at) with y growing downward; scale() multiplies
// every later coordinate and line width.
class DrawingContext {
 public:
  virtual ~DrawingContext() = default;
  virtual void setAntialiasing(bool enabled) = 0;
  virtual void scale(double factor) = 0;
  virtual void fill(const DrawShape& shape, DrawColor color, DrawMode mode) = 0;
  virtual void stroke(const DrawShape& shape, DrawColor color, const DrawStroke& style,
                      DrawMode mode) = 0;
};

// Draws into `context` (absent when the toolkit has nowhere to draw), filling `bounds`, a
// rectangle of the image's aspect. Answers whether it drew.
using DrawingHandler = std::function<bool(DrawingContext* context, DrawRect bounds)>;

struct DrawnImageDescription {
  double width = 0;  // points
  double height = 0;
  // Only the alpha of the drawing matters; the toolkit picks the colour it shows in.
  bool isTemplate = false;
  std::string accessibilityDescription;
  DrawingHandler draw;
};

// A finished toolkit image. Opaque to the core; each toolkit derives its own.
class ToolkitImage {
 public:
  virtual ~ToolkitImage() = default;
};

// The toolkit service that turns a description into an image it can show.
class DrawnImageMaking {
 public:
  virtual ~DrawnImageMaking() = default;
  virtual std::shared_ptr<const ToolkitImage> makeImage(DrawnImageDescription description) = 0;
};

}  // namespace mevaro
