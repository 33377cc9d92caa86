#pragma once

// The bridge's window, for a desktop where no tray shows its icon (stock GNOME), and shown in
// front when the bridge is started a second time: a small status window built from the menu
// (bridgeWindowLayout): the icon, the title and the status lines on top, each submenu as a
// framed list of rows (a line, its secondary lines, the buttons that act on it), the settings,
// and About and Quit at the bottom. Where no tray shows the icon, one sentence says how to get
// it.
//
// The window is made once and updated in place: a widget whose place in the menu stays (a
// button of the same title, the n-th line of a list) is kept and given the new text and
// closure, so the window neither moves nor flickers, and a click on a button that stays is
// never lost. An update that arrives while a mouse button is held down in the window waits
// until it is released. Closing the window leaves the bridge running.
//
// Threads: the GUI thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "interface/menu.h"

class QVBoxLayout;

namespace mevaro {

class QtBridgeWindow {
 public:
  explicit QtBridgeWindow(QIcon applicationIcon);
  ~QtBridgeWindow();
  QtBridgeWindow(const QtBridgeWindow&) = delete;
  QtBridgeWindow& operator=(const QtBridgeWindow&) = delete;

  // Shows the window with `menu`, in front. `trayShowsIcon`: a tray shows the bridge's icon,
  // so the window says nothing about getting one.
  void present(const Menu& menu, bool trayShowsIcon);
  // Shows `menu` if the window is open.
  void follow(const Menu& menu, bool trayShowsIcon);
  bool isVisible() const;
  // The window itself (for pictures and tests).
  QWidget* widget() const { return window_.get(); }

 private:
  class PressWatch;
  class Builder;
  void show(const Menu& menu, bool trayShowsIcon);
  void released();

  QIcon applicationIcon_;
  std::unique_ptr<QWidget> window_;
  QVBoxLayout* body_ = nullptr;
  std::map<QString, QPointer<QWidget>> widgets_;
  std::function<void()> quit_;
  std::unique_ptr<PressWatch> pressWatch_;
  // The update that waits for a mouse button held down in the window.
  std::optional<std::pair<Menu, bool>> pending_;
};

}  // namespace mevaro
