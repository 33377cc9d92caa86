/*
 * Converts the dbusmenu protocol's structures to and from QDBusArgument. Each structure goes out
 * as a D-Bus struct whose fields are written and read in the order of its signature.
 * registerDBusMenuTypes registers them once, so Qt D-Bus can carry them in adaptor calls and
 * signals. Layout items nest: children go out as variants that wrap the same structure, and
 * reading turns them back into items.
 */
#include "app/qt_dbus_menu_types.h"

#include <QDBusMetaType>

namespace mevaro {

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item) {
  argument.beginStructure();
  argument << item.id << item.properties;
  // The element type is given explicitly, so an item with no children still has the signature av;
  // each child is wrapped so it goes out as a variant holding its own (ia{sv}av) struct.
  argument.beginArray(qMetaTypeId<QDBusVariant>());
  for (const QVariant& child : item.children) argument << QDBusVariant(child);
  argument.endArray();
  argument.endStructure();
  return argument;
}

// Children are appended to item.children until the array is exhausted, so the item should start
// empty.
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item) {
  argument.beginStructure();
  argument >> item.id >> item.properties;
  argument.beginArray();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    // A child read from a message is still marshalled; one made here is already an item.
    const QVariant value = child.variant();
    // qdbus_cast calls this same operator, so a nested tree decodes into items at every depth.
    item.children.append(value.metaType() == QMetaType::fromType<QDBusArgument>()
                             ? QVariant::fromValue(qdbus_cast<DBusMenuLayoutItem>(value))
                             : value);
  }
  argument.endArray();
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item) {
  argument.beginStructure();
  argument << item.id << item.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item) {
  argument.beginStructure();
  argument >> item.id >> item.properties;
  argument.endStructure();
  return argument;
}

// The same shape as DBusMenuItemProperties, except that the second field is a string list, giving
// (ias).
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& item) {
  argument.beginStructure();
  argument << item.id << item.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& item) {
  argument.beginStructure();
  argument >> item.id >> item.properties;
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event) {
  argument.beginStructure();
  // The field order must match (isvu); swapping any two fields would change the wire type and
  // break the decoding in the operator below.
  argument << event.id << event.eventId << event.data << event.timestamp;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event) {
  argument.beginStructure();
  argument >> event.id >> event.eventId >> event.data >> event.timestamp;
  argument.endStructure();
  return argument;
}

void registerDBusMenuTypes() {
  // A function-local static runs the lambda only on the first call, and its initialisation happens
  // once; later calls only read it.
  static const bool registered = [] {
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<DBusMenuItemKeysList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
    // Registering the list aliases as well lets whole arrays such as a(ia{sv}) be marshalled, not
    // only single items.
    qDBusRegisterMetaType<DBusMenuShortcut>();
    // The generated adaptor's slots and signals name the lists by these aliases, and Qt D-Bus
    // looks a parameter's type up by its name.
    qRegisterMetaType<DBusMenuItemPropertiesList>("mevaro::DBusMenuItemPropertiesList");
    qRegisterMetaType<DBusMenuItemKeysList>("mevaro::DBusMenuItemKeysList");
    qRegisterMetaType<DBusMenuEventList>("mevaro::DBusMenuEventList");
    return true;
  }();
  (void)registered;
}

}  // namespace mevaro
