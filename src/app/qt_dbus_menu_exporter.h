#pragma once

// The tray item's menu on the session bus over the D-Bus menu protocol
// (com.canonical.dbusmenu, com.canonical.dbusmenu.xml): the tree of the latest setMenu(), as
// dbusMenuTree numbers it. The protocol's calls arrive through the adaptor generated from the
// XML file; a click runs the item's action after the panel's call has been answered, and only
// while the menu the panel read is still the current one.
//
// Threads: the GUI thread only.

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>

#include "app/qt_dbus_menu_types.h"
#include "interface/dbus_menu_layout.h"

namespace mevaro {

class QtDBusMenuExporter : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_PROPERTY(uint Version READ version)
  Q_PROPERTY(QString TextDirection READ textDirection)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

 public:
  // Where the menu is exported; the item's Menu property names it.
  static QString objectPath();

  // Exports the menu (empty until setMenu) at objectPath() on `bus`; `exported()` tells
  // whether the bus took it. Unexported when destroyed.
  explicit QtDBusMenuExporter(QDBusConnection bus);
  ~QtDBusMenuExporter() override;
  bool exported() const { return exported_; }

  // Replaces the menu; panels are told to read it again (LayoutUpdated).
  void setMenu(const Menu& menu);
  // An image shown beside items marked with the application icon (PNG bytes).
  void setApplicationIconPng(QByteArray png);

  // The protocol's methods, called by the generated adaptor with the protocol's names. An
  // unknown item id answers the caller org.freedesktop.DBus.Error.InvalidArgs.
  // NOLINTBEGIN(readability-identifier-naming)
  uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                 DBusMenuLayoutItem& layout);
  DBusMenuItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                                const QStringList& propertyNames);
  QDBusVariant GetProperty(int id, const QString& name);
  void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
  // Answers the ids of the events' items that do not exist.
  QList<int> EventGroup(const DBusMenuEventList& events);
  // The menu is always up to date: no update needed.
  bool AboutToShow(int id);
  QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);
  // NOLINTEND(readability-identifier-naming)

 Q_SIGNALS:
  // NOLINTBEGIN(readability-identifier-naming)
  void LayoutUpdated(uint revision, int parent);
  // NOLINTEND(readability-identifier-naming)

 private:
  uint version() const { return 3; }
  QString textDirection() const { return QStringLiteral("ltr"); }
  QString status() const { return QStringLiteral("normal"); }
  QStringList iconThemePath() const { return {}; }

  QVariantMap properties(const DBusMenuNode& node, const QStringList& names) const;
  DBusMenuLayoutItem layout(const DBusMenuNode& node, int depth, const QStringList& names) const;
  void click(int id);
  void replyUnknownItem();

  QDBusConnection bus_;
  bool exported_ = false;
  DBusMenuNode tree_ = dbusMenuTree({});
  uint revision_ = 1;
  QByteArray applicationIconPng_;
};

}  // namespace mevaro
