/*
 * A D-Bus object that plays the tray watcher, answering its calls by hand through
 * QDBusVirtualObject and without any adaptor. The constructor puts the object at the path and then
 * takes the well-known name, and the destructor gives both back. handleMessage first serves
 * property reads from fixed values and `items_`, then the two register calls. Every item
 * registration is appended to `items_`, which the owner reads through items().
 */
#include "app/fake_status_notifier_watcher.h"

#include <QDBusMessage>
#include <QDBusVariant>

namespace mevaro::testing {
namespace {

const QString kService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kPath = QStringLiteral("/StatusNotifierWatcher");

}  // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(QDBusConnection connection)
    : connection_(std::move(connection)) {
  // `&&` stops early, so the name is only requested once the object is in place, and a client that
  // sees the name finds the object. registered_ is true only when both steps succeed.
  registered_ =
      connection_.registerVirtualObject(kPath, this) && connection_.registerService(kService);
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
  connection_.unregisterService(kService);
  connection_.unregisterObject(kPath);
}

// Only one path is registered, so the path argument is ignored and the same interface description
// is always given.
QString FakeStatusNotifierWatcher::introspect(const QString&) const {
  return QStringLiteral(
      "<interface name=\"org.kde.StatusNotifierWatcher\">"
      "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" "
      "direction=\"in\"/></method>"
      "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" "
      "direction=\"in\"/></method>"
      "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
      "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
      "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
      "</interface>");
}

bool FakeStatusNotifierWatcher::handleMessage(const QDBusMessage& message,
                                              const QDBusConnection& connection) {
  const QString member = message.member();
  QVariant value;
  // The interface name that Get and GetAll carry as their first argument is not checked. Only the
  // property name, the second argument, is read.
  if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
    // GetAll has no second argument, so value(1) yields an empty string here and no property name
    // matches.
    const QString property = message.arguments().value(1).toString();
    if (member == QLatin1String("GetAll")) {
      // The host flag and the protocol version are constants. Only the item list changes between
      // calls.
      QVariantMap all{{"RegisteredStatusNotifierItems", items_},
                      {"IsStatusNotifierHostRegistered", true},
                      {"ProtocolVersion", 0}};
      connection.send(message.createReply(QVariant::fromValue(all)));
      return true;
    }
    if (property == QLatin1String("IsStatusNotifierHostRegistered")) value = true;
    if (property == QLatin1String("ProtocolVersion")) value = 0;
    if (property == QLatin1String("RegisteredStatusNotifierItems")) value = items_;
    // An unknown property leaves the message unhandled.
    if (!value.isValid()) return false;
    // Get's reply has signature v, so the value is wrapped in a QDBusVariant rather than sent
    // bare.
    connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
    return true;
  }
  if (member == QLatin1String("RegisterStatusNotifierItem")) {
    // Qt registers with its unique bus name; others send an object path on the sender.
    QString item = message.arguments().value(0).toString();
    // The sender's unique name replaces a path argument, so `items_` holds only bus names. For
    // example, "/StatusNotifierItem" sent from ":1.42" records ":1.42".
    if (item.startsWith(QLatin1Char('/'))) item = message.service();
    // Duplicates are kept, so a repeated registration shows up twice in items().
    items_.append(item);
    connection.send(message.createReply());
    return true;
  }
  // Host registration is acknowledged but changes nothing, since the host flag is always true.
  if (member == QLatin1String("RegisterStatusNotifierHost")) {
    connection.send(message.createReply());
    return true;
  }
  return false;
}

}  // namespace mevaro::testing
