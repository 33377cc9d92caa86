#pragma once

// The tray icon as a StatusNotifierItem on the session bus (QtStatusNotifierObject), with its
// menu exported over the D-Bus menu protocol (QtDBusMenuExporter). The item follows the
// org.kde.StatusNotifierWatcher name: it registers whenever a watcher appears, and again when
// one is replaced (a panel that crashed or a shell that reloaded), with no polling. It
// declares itself a menu (ItemIsMenu), so a panel opens the menu at the icon on any click.
//
// Threads: the GUI thread only; needs a QCoreApplication.

#include <functional>
#include <memory>
#include <vector>

#include <QDBusConnection>
#include <QImage>
#include <QString>

#include "interface/dbus_menu_layout.h"

namespace mevaro {

class QtDBusMenuExporter;
class QtStatusNotifierObject;

class QtStatusNotifierItem {
 public:
  // The pixel sizes the item offers, each drawn at that size.
  static const std::vector<int>& pixmapSizes();

  struct Hooks {
    // A watcher appeared (true) or went away (false); also called once from the constructor.
    std::function<void(bool)> watcherPresent;
    // A panel asked to activate the item at a screen position (hosts that ignore
    // ItemIsMenu).
    std::function<void(int x, int y)> activated;
  };

  // Takes a name of its own on `bus` and exports the item and its menu. Inert when the bus
  // is not connected.
  QtStatusNotifierItem(QDBusConnection bus, Hooks hooks);
  ~QtStatusNotifierItem();
  QtStatusNotifierItem(const QtStatusNotifierItem&) = delete;
  QtStatusNotifierItem& operator=(const QtStatusNotifierItem&) = delete;

  // The icon: one image per size of pixmapSizes(), and the name of an icon in the theme
  // path (empty: none). Panels are told of the change.
  void setIcon(const std::vector<QImage>& images, const QString& iconName,
               const QString& iconThemePath);
  // The title and tooltip text.
  void setToolTip(const QString& text);
  // Replaces the menu; panels are told to read it again.
  void setMenu(const Menu& menu);
  // An image shown beside menu items marked with the application icon (PNG bytes).
  void setApplicationIconPng(QByteArray png);

  // The item's bus name ("org.kde.StatusNotifierItem-<pid>-<n>"); empty when inert.
  QString serviceName() const;
  // Whether a watcher currently holds its name.
  bool watcherPresent() const;

 private:
  class Registrar;
  Hooks hooks_;
  QString service_;
  std::unique_ptr<QDBusConnection> bus_;
  std::unique_ptr<QtStatusNotifierObject> item_;
  std::unique_ptr<QtDBusMenuExporter> menu_;
  std::unique_ptr<Registrar> registrar_;
};

}  // namespace mevaro
