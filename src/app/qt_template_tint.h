#pragma once

// How the tray icon's template is drawn, following the desktop: the XDG desktop portal's
// colour-scheme setting (read without blocking, and again whenever the portal announces a
// change), the application palette, and XDG_CURRENT_DESKTOP. The rule itself is
// templateStyle().
//
// Threads: the GUI thread only; needs a QGuiApplication.

#include <functional>
#include <memory>
#include <optional>

#include "app/qt_drawn_image.h"
#include "interface/template_tint.h"

namespace mevaro {

class QtTemplateTint {
 public:
  // `onChange` runs on the GUI thread after the style changed (the icon is drawn again then).
  explicit QtTemplateTint(std::function<void()> onChange);
  ~QtTemplateTint();
  QtTemplateTint(const QtTemplateTint&) = delete;
  QtTemplateTint& operator=(const QtTemplateTint&) = delete;

  QtTemplateStyle style() const;

 private:
  class Watch;
  void readPortal();
  void update(std::optional<unsigned> portalValue, bool paletteIsDark);

  std::function<void()> onChange_;
  std::optional<unsigned> portalValue_;
  bool paletteIsDark_ = false;
  TemplateStyle style_;
  std::unique_ptr<Watch> watch_;
};

}  // namespace mevaro
