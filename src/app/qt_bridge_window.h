#pragma once

// The bridge's window, for a desktop where no tray shows its icon (stock GNOME): everything
// the menu shows, as a small window (lines as labels, commands as buttons, the login item as
// a check box, the submenu as a group), and one sentence on how to get the icon. It follows
// the menu while open; closing it leaves the bridge running.
//
// Threads: the GUI thread only.

#include <functional>
#include <memory>

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include "interface/menu.h"

namespace mevaro {

class QtBridgeWindow {
 public:
  explicit QtBridgeWindow(QIcon applicationIcon);
  ~QtBridgeWindow();
  QtBridgeWindow(const QtBridgeWindow&) = delete;
  QtBridgeWindow& operator=(const QtBridgeWindow&) = delete;

  // Shows the window with `menu`, in front.
  void present(const Menu& menu);
  // Shows `menu` if the window is open.
  void follow(const Menu& menu);
  bool isVisible() const;
  // The window itself, while it exists (for pictures and tests).
  QWidget* widget() const { return window_; }

 private:
  void fill(const Menu& menu);

  QIcon applicationIcon_;
  QPointer<QWidget> window_;
};

}  // namespace mevaro
