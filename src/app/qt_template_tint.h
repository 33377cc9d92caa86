#pragma once

// The colour the tray icon's template is drawn in, following the desktop: the XDG desktop
// portal's colour-scheme setting (read without blocking, and again whenever the portal
// announces a change), the application palette, and XDG_CURRENT_DESKTOP. The rule itself is
// templateTint().
//
// Threads: the GUI thread only; needs a QGuiApplication.

#include <functional>
#include <memory>
#include <optional>

#include <QColor>

#include "interface/template_tint.h"

namespace mevaro {

class QtTemplateTint {
 public:
  // `onChange` runs on the GUI thread after the colour changed (the icon is drawn again then).
  explicit QtTemplateTint(std::function<void()> onChange);
  ~QtTemplateTint();
  QtTemplateTint(const QtTemplateTint&) = delete;
  QtTemplateTint& operator=(const QtTemplateTint&) = delete;

  QColor color() const;

 private:
  class Watch;
  void readPortal();
  void update(std::optional<unsigned> portalValue, bool paletteIsDark);

  std::function<void()> onChange_;
  std::optional<unsigned> portalValue_;
  bool paletteIsDark_ = false;
  DrawColor color_;
  std::unique_ptr<Watch> watch_;
};

}  // namespace mevaro
