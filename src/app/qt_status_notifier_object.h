#pragma once

// The tray item on the session bus as a StatusNotifierItem (org.kde.StatusNotifierItem,
// org.kde.StatusNotifierItem.xml): its icon, title and tooltip as properties, the panel's
// clicks as calls. The calls arrive through the adaptor generated from the XML file. It
// declares itself a menu (ItemIsMenu) whose menu is at QtDBusMenuExporter::objectPath().
//
// Threads: the GUI thread only.

#include <functional>

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

namespace mevaro {

// One icon image as the protocol carries it: ARGB32 pixels in network byte order.
struct SniPixmap {
  int width = 0;
  int height = 0;
  QByteArray bytes;
};
using SniPixmaps = QList<SniPixmap>;

// The tooltip: an icon name, its images, a title and a text.
struct SniToolTip {
  QString iconName;
  SniPixmaps pixmaps;
  QString title;
  QString text;
};

QDBusArgument& operator<<(QDBusArgument& argument, const SniPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, SniPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& argument, const SniToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& argument, SniToolTip& tip);

}  // namespace mevaro

Q_DECLARE_METATYPE(mevaro::SniPixmap)
Q_DECLARE_METATYPE(mevaro::SniToolTip)

namespace mevaro {

class QtStatusNotifierObject : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(int WindowId READ windowId)
  Q_PROPERTY(QString IconThemePath READ iconThemePath)
  Q_PROPERTY(QString IconName READ iconName)
  Q_PROPERTY(mevaro::SniPixmaps IconPixmap READ iconPixmap)
  Q_PROPERTY(QString OverlayIconName READ noName)
  Q_PROPERTY(mevaro::SniPixmaps OverlayIconPixmap READ noPixmaps)
  Q_PROPERTY(QString AttentionIconName READ noName)
  Q_PROPERTY(mevaro::SniPixmaps AttentionIconPixmap READ noPixmaps)
  Q_PROPERTY(QString AttentionMovieName READ noName)
  Q_PROPERTY(mevaro::SniToolTip ToolTip READ toolTip)
  Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
  Q_PROPERTY(QDBusObjectPath Menu READ menu)

 public:
  // Where the item is exported.
  static QString objectPath();

  // Exports the item at objectPath() on `bus`; `exported()` tells whether the bus took it.
  // `activated` (may be empty) runs once a panel's Activate, SecondaryActivate or
  // ContextMenu call has been answered, with the screen position it gave. Unexported when
  // destroyed.
  QtStatusNotifierObject(QDBusConnection bus, std::function<void(int x, int y)> activated);
  ~QtStatusNotifierObject() override;
  bool exported() const { return exported_; }

  // The icon's images and theme name; panels are told (NewIcon).
  void setIcon(SniPixmaps pixmaps, QString name, QString themePath);
  // The title and tooltip text (empty: the application's name); panels are told of a change
  // (NewToolTip, NewTitle).
  void setToolTip(QString text);

  // The protocol's methods, called by the generated adaptor with the protocol's names.
  // NOLINTBEGIN(readability-identifier-naming)
  void ContextMenu(int x, int y) { activate(x, y); }
  void Activate(int x, int y) { activate(x, y); }
  void SecondaryActivate(int x, int y) { activate(x, y); }
  void Scroll(int, const QString&) {}
  // NOLINTEND(readability-identifier-naming)

 Q_SIGNALS:
  // NOLINTBEGIN(readability-identifier-naming)
  void NewTitle();
  void NewIcon();
  void NewToolTip();
  // NOLINTEND(readability-identifier-naming)

 private:
  QString category() const { return QStringLiteral("ApplicationStatus"); }
  QString id() const { return QStringLiteral("net.lumquist.mevaro.bridge"); }
  QString title() const;
  QString status() const { return QStringLiteral("Active"); }
  int windowId() const { return 0; }
  QString iconThemePath() const { return iconThemePath_; }
  QString iconName() const { return iconName_; }
  SniPixmaps iconPixmap() const { return pixmaps_; }
  QString noName() const { return {}; }
  SniPixmaps noPixmaps() const { return {}; }
  SniToolTip toolTip() const { return {iconName_, pixmaps_, title(), QString()}; }
  bool itemIsMenu() const { return true; }
  QDBusObjectPath menu() const;
  void activate(int x, int y);

  QDBusConnection bus_;
  bool exported_ = false;
  std::function<void(int, int)> activated_;
  SniPixmaps pixmaps_;
  QString iconName_;
  QString iconThemePath_;
  QString toolTip_;
};

}  // namespace mevaro
