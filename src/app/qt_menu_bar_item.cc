#include "app/qt_menu_bar_item.h"

#include "app/qt_drawn_image.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QKeyEvent>
#include <QTimer>

namespace mevaro {

namespace {

// Qt sends the menu over D-Bus when, at the tray icon's creation, a StatusNotifierWatcher
// reports a registered host; the labels then need the D-Bus menu's escaping.
bool statusNotifierHostRegistered() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
  if (!bus.interface()->isServiceRegistered(watcher)) return false;
  QDBusInterface properties(watcher, QStringLiteral("/StatusNotifierWatcher"), watcher, bus);
  return properties.property("IsStatusNotifierHostRegistered").toBool();
}

QFont smallerFont(const QFont& base) {
  QFont font = base;
  if (font.pointSizeF() > 0) {
    font.setPointSizeF(font.pointSizeF() * 0.85);
  } else if (font.pixelSize() > 0) {
    font.setPixelSize(std::max(1, font.pixelSize() * 85 / 100));
  }
  return font;
}

// Runs a menu item's closure after the menu has finished handling the click: the closure may
// rebuild the menu, which deletes the action being triggered.
template <typename Closure>
void later(Closure closure) {
  QTimer::singleShot(0, QCoreApplication::instance(), std::move(closure));
}

}  // namespace

QtMenuBarItem::QtMenuBarItem(QIcon applicationIcon) : applicationIcon_(std::move(applicationIcon)) {
  overDBus_ = statusNotifierHostRegistered();
  menu_.installEventFilter(&quitKey_);
  tray_.setIcon(applicationIcon_);
  tray_.setContextMenu(&menu_);
  QObject::connect(&tray_, &QSystemTrayIcon::activated, &menu_,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger) menu_.popup(QCursor::pos());
                   });
  // Shown even without a tray: Qt embeds the icon as soon as a tray appears.
  tray_.show();
}

QtMenuBarItem::~QtMenuBarItem() {
  tray_.setContextMenu(nullptr);
  for (QMenu* submenu : submenus_) delete submenu;
}

QString QtMenuBarItem::menuLabel(const std::string& text, bool overDBus) {
  QString label = QString::fromStdString(text);
  if (!overDBus) return label.replace(QLatin1Char('&'), QStringLiteral("&&"));
  // Qt turns only the first "&" of a label into the D-Bus menu's marker "_" and passes any
  // other "&" on as it is. One "&" put before the first makes that marker fall on the "&"
  // itself, so every "&" is shown.
  label.replace(QLatin1Char('_'), QStringLiteral("__"));
  if (const auto first = label.indexOf(QLatin1Char('&')); first >= 0) {
    label.insert(first, QLatin1Char('&'));
  }
  return label;
}

void QtMenuBarItem::redrawIcon() { tray_.setIcon(tray_.icon()); }

void QtMenuBarItem::setLabel(std::shared_ptr<const ToolkitImage> image,
                             const std::string& accessibilityLabel) {
  if (image && image != image_) {
    if (const auto* drawn = dynamic_cast<const QtDrawnImage*>(image.get())) {
      tray_.setIcon(drawn->icon());
    }
  }
  image_ = std::move(image);
  tray_.setToolTip(QString::fromStdString(accessibilityLabel));
}

bool QtMenuBarItem::QuitKey::eventFilter(QObject* watched, QEvent* event) {
  // An open menu holds the keyboard, so the shortcut it shows is handled here.
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Q) &&
        owner_.quitAction_) {
      owner_.menu_.close();
      owner_.quitAction_->trigger();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

void QtMenuBarItem::setMenu(Menu menu) {
  quitAction_ = nullptr;
  menu_.clear();
  for (QMenu* submenu : submenus_) submenu->deleteLater();
  submenus_.clear();
  addItems(menu_, menu);
}

void QtMenuBarItem::addItems(QMenu& menu, const Menu& items) {
  for (const MenuItem& item : items) {
    const QString label = menuLabel(item.title, overDBus_);
    switch (item.kind) {
      case MenuItem::Kind::divider:
        menu.addSeparator();
        break;
      case MenuItem::Kind::submenu: {
        auto* submenu = new QMenu(label);
        submenu->installEventFilter(&quitKey_);
        submenus_.push_back(submenu);
        addItems(*submenu, item.items);
        menu.addMenu(submenu);
        break;
      }
      case MenuItem::Kind::text:
      case MenuItem::Kind::caption:
      case MenuItem::Kind::detail: {
        QAction* action = menu.addAction(label);
        action->setEnabled(false);
        if (item.kind != MenuItem::Kind::text) action->setFont(smallerFont(menu.font()));
        break;
      }
      case MenuItem::Kind::toggle: {
        QAction* action = menu.addAction(label);
        action->setCheckable(true);
        action->setChecked(item.checked);
        action->setEnabled(item.enabled);
        QObject::connect(action, &QAction::triggered, &menu_,
                         [toggled = item.toggled](bool checked) {
                           if (toggled) later([toggled, checked] { toggled(checked); });
                         });
        break;
      }
      case MenuItem::Kind::button: {
        QAction* action = menu.addAction(label);
        action->setEnabled(item.enabled);
        if (item.image == MenuItem::Image::applicationIcon) action->setIcon(applicationIcon_);
        if (item.shortcut == MenuItem::Shortcut::quit) {
          action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
          action->setShortcutVisibleInContextMenu(true);
          quitAction_ = action;
        }
        QObject::connect(action, &QAction::triggered, &menu_, [closure = item.action] {
          if (closure) later(closure);
        });
        break;
      }
    }
  }
}

}  // namespace mevaro
