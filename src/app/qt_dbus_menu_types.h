#pragma once

// The structures of the D-Bus menu protocol (com.canonical.dbusmenu) as Qt D-Bus carries
// them, in both directions: the item's menu writes them, and a reader of a menu (a test
// acting as a panel) decodes the same ones. registerDBusMenuTypes() before the first use.

#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QStringList>
#include <QVariantMap>

namespace mevaro {

// One item of GetLayout: (ia{sv}av), each child a variant holding the same structure.
struct DBusMenuLayoutItem {
  int id = 0;
  QVariantMap properties;
  QVariantList children;  // each a DBusMenuLayoutItem
};

// One item of GetGroupProperties and ItemsPropertiesUpdated: (ia{sv}).
struct DBusMenuItemProperties {
  int id = 0;
  QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

// The names of an item's removed properties in ItemsPropertiesUpdated: (ias).
struct DBusMenuItemKeys {
  int id = 0;
  QStringList properties;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

// One event of EventGroup: (isvu).
struct DBusMenuEvent {
  int id = 0;
  QString eventId;
  QDBusVariant data;
  uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

// The "shortcut" property: a list of key combinations, each a list of key names.
using DBusMenuShortcut = QList<QStringList>;

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event);

// Registers the types above with Qt D-Bus; any number of times, from the GUI thread.
void registerDBusMenuTypes();

}  // namespace mevaro

Q_DECLARE_METATYPE(mevaro::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(mevaro::DBusMenuItemProperties)
Q_DECLARE_METATYPE(mevaro::DBusMenuItemKeys)
Q_DECLARE_METATYPE(mevaro::DBusMenuEvent)
