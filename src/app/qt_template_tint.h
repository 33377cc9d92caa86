#pragma once

// The tint of the tray's template image on this desktop, from its colour-scheme preference
// (asked once of the XDG desktop portal), the application palette and XDG_CURRENT_DESKTOP.

#include <functional>

#include <QColor>

namespace mevaro {

// Asks the portal now (briefly: a desktop without one answers nothing) and returns the
// colour the images are drawn in.
std::function<QColor()> trayTint();

}  // namespace mevaro
