#include "app/qt_menu_bar_item.h"

#include "app/qt_drawn_image.h"
#include "platform/paths.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaType>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <QTimer>

#include "interface/menu_placement.h"
#include "interface/text_contrast.h"

namespace mevaro {

namespace {

QFont smallerFont(const QFont& base) {
  QFont font = base;
  if (font.pointSizeF() > 0) {
    font.setPointSizeF(font.pointSizeF() * 0.85);
  } else if (font.pixelSize() > 0) {
    font.setPixelSize(std::max(1, font.pixelSize() * 85 / 100));
  }
  return font;
}

// Marks an action that shows an information line; its value is the line's MenuItem::Kind.
constexpr const char* kInformationLine = "mevaroInformationLine";

TextColor textColor(const QColor& color) { return {color.red(), color.green(), color.blue()}; }
QColor qColor(TextColor color) { return {color.red, color.green, color.blue}; }

// Information lines ("Ready for Mevaro") are actions that cannot be chosen, so the keyboard and
// the pointer pass over them; this style draws them in the text colour of a line that can be
// chosen, never the faint grey of a disabled command, and secondary lines (paths, captions) in
// a colour that stays legible on the menu's background.
class InformationLineStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    const auto* menu = qobject_cast<const QMenu*>(widget);
    const QAction* action =
        element == CE_MenuItem && item && menu ? menu->actionAt(item->rect.center()) : nullptr;
    const QVariant kind = action ? action->property(kInformationLine) : QVariant();
    if (!kind.isValid()) {
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    QStyleOptionMenuItem shown(*item);
    shown.state |= State_Enabled;
    shown.state &= ~(State_Selected | State_MouseOver);
    QPalette& palette = shown.palette;
    palette.setCurrentColorGroup(QPalette::Active);
    QColor text = palette.color(QPalette::Active, QPalette::Text);
    if (kind.toInt() != static_cast<int>(MenuItem::Kind::text)) {
      // Legible on both the window and the base colour: styles paint menus with either.
      const TextColor ink = textColor(text);
      TextColor secondary = secondaryTextColor(ink, textColor(palette.color(QPalette::Window)));
      const TextColor base = textColor(palette.color(QPalette::Base));
      if (contrastRatio(secondary, base) < kLegibleContrast) {
        secondary = secondaryTextColor(ink, base);
      }
      text = qColor(secondary);
    }
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
        palette.setColor(group, role, text);
      }
    }
    QProxyStyle::drawControl(element, &shown, painter, widget);
  }
};

// Runs a menu item's closure after the menu has finished handling the click: the closure may
// rebuild the menu, which deletes the action being triggered.
template <typename Closure>
void later(Closure closure) {
  QTimer::singleShot(0, QCoreApplication::instance(), std::move(closure));
}

// Qt decides once per process, when it makes its first tray icon, whether its tray icons are
// status-notifier items of its own (a watcher answered at that moment) or XEmbed icons, and
// keeps that choice. Its own item registers with every watcher under the connection's unique
// name, beside ours: a second icon on the panel. So the choice is made here, at start, and
// read back (Qt's D-Bus tray registers its image type when it makes its first icon); the
// XEmbed fallback is used only where Qt chose XEmbed.
bool qtTrayIconsAreXEmbed() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  { const QSystemTrayIcon decided; }
  return !QMetaType::fromName("QXdgDBusImageStruct").isValid();
}

}  // namespace

QtMenuBarItem::QtMenuBarItem(QIcon applicationIcon)
    : applicationIcon_(std::move(applicationIcon)),
      lineStyle_(std::make_unique<InformationLineStyle>(
          QStyleFactory::create(QApplication::style()->name()))),
      xembedPossible_(qtTrayIconsAreXEmbed()),
      iconFolder_(paths::instanceDirectory() / "tray-icons") {
  menu_.installEventFilter(&quitKey_);
  menu_.setStyle(lineStyle_.get());
  QtStatusNotifierItem::Hooks hooks;
  hooks.watcherPresent = [this](bool present) { followWatcher(present); };
  hooks.activated = [this](int x, int y) {
    // A panel that ignores ItemIsMenu: on X11 the menu opens beside the panel, at the place
    // the panel names; elsewhere a window cannot place itself, so the panel's own menu is the
    // only one shown.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) popupBeside(QRect(x, y, 1, 1));
  };
  item_ = std::make_unique<QtStatusNotifierItem>(QDBusConnection::sessionBus(), std::move(hooks));
  QBuffer png;
  png.open(QIODevice::WriteOnly);
  applicationIcon_.pixmap(QSize(16, 16), 1.0).save(&png, "PNG");
  item_->setApplicationIconPng(png.data());
  publishIcon();
}

QtMenuBarItem::~QtMenuBarItem() {
  item_.reset();
  xembed_.reset();
  for (QMenu* submenu : submenus_) delete submenu;
}

void QtMenuBarItem::followWatcher(bool present) {
  // With a watcher the item above is the icon, and an XEmbed one would be a second.
  if (present) {
    xembed_.reset();
  } else if (!xembed_ && xembedPossible_) {
    xembed_ = std::make_unique<QSystemTrayIcon>();
    xembed_->setIcon(currentIcon());
    xembed_->setToolTip(toolTip_);
    // No context menu of Qt's: it would open at the pointer, over the icon. Either button
    // opens the menu beside the panel, as the panel's own menus open.
    QObject::connect(
        xembed_.get(), &QSystemTrayIcon::activated, &menu_,
        [this](QSystemTrayIcon::ActivationReason reason) {
          if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context) {
            return;
          }
          const QRect icon = xembed_->geometry();
          popupBeside(icon.isValid() ? icon : QRect(QCursor::pos(), QSize(1, 1)));
        });
    // Shown even without a tray: Qt embeds the icon as soon as a tray appears.
    xembed_->show();
  }
  if (onChange_) onChange_();
}

void QtMenuBarItem::popupBeside(const QRect& icon) {
  QScreen* screen = QGuiApplication::screenAt(icon.center());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    menu_.popup(icon.bottomLeft());
    return;
  }
  const auto rect = [](const QRect& r) { return ScreenRect{r.x(), r.y(), r.width(), r.height()}; };
  const QSize size = menu_.sizeHint();
  const ScreenPoint place =
      trayMenuPlace(rect(icon), size.width(), size.height(), rect(screen->geometry()),
                    rect(screen->availableGeometry()));
  menu_.popup(QPoint(place.x, place.y));
}

bool QtMenuBarItem::inTray() const {
  if (item_->watcherPresent()) return true;
  return xembed_ && QSystemTrayIcon::isSystemTrayAvailable();
}

QIcon QtMenuBarItem::currentIcon() const {
  if (const auto* drawn = dynamic_cast<const QtDrawnImage*>(image_.get())) return drawn->icon();
  return applicationIcon_;
}

void QtMenuBarItem::publishIcon() {
  const QIcon icon = currentIcon();
  if (xembed_) xembed_->setIcon(icon);
  std::vector<QImage> images;
  for (const int size : QtStatusNotifierItem::pixmapSizes()) {
    images.push_back(icon.pixmap(QSize(size, size), 1.0).toImage());
  }
  // Panels that show icon names see the same pictures, state by state.
  const QString name = iconFolder_.publish(images);
  item_->setIcon(images, name, name.isEmpty() ? QString() : iconFolder_.path());
}

QString QtMenuBarItem::menuLabel(const std::string& text) {
  QString label = QString::fromStdString(text);
  return label.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void QtMenuBarItem::redrawIcon() { publishIcon(); }

void QtMenuBarItem::setLabel(std::shared_ptr<const ToolkitImage> image,
                             const std::string& accessibilityLabel) {
  const bool newImage = image && image != image_;
  if (image) image_ = std::move(image);
  if (newImage) publishIcon();
  toolTip_ = QString::fromStdString(accessibilityLabel);
  if (xembed_) xembed_->setToolTip(toolTip_);
  item_->setToolTip(toolTip_);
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
  item_->setMenu(menu);
  current_ = std::move(menu);
  if (onChange_) onChange_();
}

void QtMenuBarItem::addItems(QMenu& menu, const Menu& items) {
  for (const MenuItem& item : items) {
    const QString label = menuLabel(item.title);
    switch (item.kind) {
      case MenuItem::Kind::divider:
        menu.addSeparator();
        break;
      case MenuItem::Kind::submenu: {
        auto* submenu = new QMenu(label);
        submenu->installEventFilter(&quitKey_);
        submenu->setStyle(lineStyle_.get());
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
        action->setProperty(kInformationLine, static_cast<int>(item.kind));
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
