#pragma once

// The tray icon and its menu: QSystemTrayIcon with a QMenu, which Qt shows through the
// desktop's StatusNotifierItem host and D-Bus menu where there is one, and as an XEmbed tray
// icon with Qt's own menu otherwise. A left click opens the menu too. Without any tray the
// icon waits and appears once a tray does.

#include <memory>
#include <vector>

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include "interface/toolkit.h"

namespace mevaro {

class QtMenuBarItem final : public MenuBarItem {
 public:
  // `applicationIcon`: the title item's image, and the tray's image until a label is set.
  explicit QtMenuBarItem(QIcon applicationIcon);
  ~QtMenuBarItem() override;

  void setLabel(std::shared_ptr<const ToolkitImage> image,
                const std::string& accessibilityLabel) override;
  void setMenu(Menu menu) override;
  // Has the tray draw the current image again (its colours may have changed).
  void redrawIcon();

  QMenu& menu() { return menu_; }

  // A text as a menu label that shows it verbatim: for Qt's own menu "&" doubled, so Qt shows
  // no mnemonic; for the D-Bus menu "_" doubled, since a host reads a single one as a mnemonic
  // marker, and the ampersands as Qt passes them on (see the definition).
  static QString menuLabel(const std::string& text, bool overDBus);

 private:
  class QuitKey final : public QObject {
   public:
    explicit QuitKey(QtMenuBarItem& owner) : owner_(owner) {}
    bool eventFilter(QObject* watched, QEvent* event) override;

   private:
    QtMenuBarItem& owner_;
  };

  void addItems(QMenu& menu, const Menu& items);

  QIcon applicationIcon_;
  QuitKey quitKey_{*this};
  QMenu menu_;
  QPointer<QAction> quitAction_;
  QSystemTrayIcon tray_;
  std::vector<QMenu*> submenus_;
  std::shared_ptr<const ToolkitImage> image_;
  bool overDBus_ = false;
};

}  // namespace mevaro
