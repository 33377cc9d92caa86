#pragma once

// The tray icon and its menu. The icon is a StatusNotifierItem on the session bus
// (QtStatusNotifierItem), registered with every tray host's watcher that appears; on X11,
// while no watcher is there, it is also an XEmbed tray icon (QSystemTrayIcon) with Qt's own
// menu, which an XEmbed tray shows as soon as it starts. A left click opens the menu too.
// The XEmbed icon exists only where no watcher answered at start: Qt's tray icons are
// status-notifier items of its own otherwise.

#include <functional>
#include <memory>
#include <vector>

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QSystemTrayIcon>

#include "app/qt_icon_theme_folder.h"
#include "app/qt_status_notifier_item.h"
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

  // Qt's menu, shown by the XEmbed icon.
  QMenu& menu() { return menu_; }
  // The latest menu given, for a window that stands in for the tray.
  const Menu& currentMenu() const { return current_; }
  // Runs after each setMenu() and whenever a tray comes or goes.
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
  // Whether a tray shows the icon now: a status-notifier watcher is there, or an XEmbed tray.
  bool inTray() const;
  const QtStatusNotifierItem& statusNotifierItem() const { return *item_; }

  // A text as a label of Qt's menu that shows it verbatim: "&" doubled, so Qt shows no
  // mnemonic.
  static QString menuLabel(const std::string& text);

 private:
  class QuitKey final : public QObject {
   public:
    explicit QuitKey(QtMenuBarItem& owner) : owner_(owner) {}
    bool eventFilter(QObject* watched, QEvent* event) override;

   private:
    QtMenuBarItem& owner_;
  };

  void addItems(QMenu& menu, const Menu& items);
  void followWatcher(bool present);
  // Opens the menu beside the panel that holds `icon` (global pixels; trayMenuPlace).
  void popupBeside(const QRect& icon);
  QIcon currentIcon() const;
  void publishIcon();

  QIcon applicationIcon_;
  QuitKey quitKey_{*this};
  // Draws information lines legibly in menu_ and its submenus, which it outlives.
  std::unique_ptr<QStyle> lineStyle_;
  QMenu menu_;
  QPointer<QAction> quitAction_;
  // Whether Qt's tray icons are XEmbed icons in this process (see qtTrayIconsAreXEmbed).
  bool xembedPossible_;
  std::unique_ptr<QSystemTrayIcon> xembed_;
  std::vector<QMenu*> submenus_;
  std::shared_ptr<const ToolkitImage> image_;
  QString toolTip_;
  Menu current_;
  std::function<void()> onChange_;
  QtIconThemeFolder iconFolder_;
  std::unique_ptr<QtStatusNotifierItem> item_;
};

}  // namespace mevaro
