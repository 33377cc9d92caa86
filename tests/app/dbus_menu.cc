#include "app/dbus_menu.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>

namespace mevaro::testing {
namespace {

const QString kInterface = QStringLiteral("com.canonical.dbusmenu");

// One item: (ia{sv}av), each child a variant holding the same structure.
DBusMenuItem readItem(const QDBusArgument& argument) {
  DBusMenuItem item;
  argument.beginStructure();
  argument >> item.id >> item.properties;
  argument.beginArray();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    item.children.push_back(readItem(child.variant().value<QDBusArgument>()));
  }
  argument.endArray();
  argument.endStructure();
  return item;
}

}  // namespace

QString DBusMenuItem::shownLabel() const {
  const QString raw = label();
  QString shown;
  for (qsizetype i = 0; i < raw.size(); ++i) {
    if (raw[i] == QLatin1Char('_')) {
      if (i + 1 < raw.size() && raw[i + 1] == QLatin1Char('_')) shown.append(raw[++i]);
      continue;
    }
    shown.append(raw[i]);
  }
  return shown;
}

const DBusMenuItem* DBusMenuItem::find(const QString& prefix) const {
  if (shownLabel().startsWith(prefix)) return this;
  for (const DBusMenuItem& child : children) {
    if (const DBusMenuItem* found = child.find(prefix)) return found;
  }
  return nullptr;
}

QStringList DBusMenuItem::labels() const {
  QStringList labels;
  for (const DBusMenuItem& child : children) {
    if (child.visible()) labels.append(child.isSeparator() ? QStringLiteral("---") : child.label());
  }
  return labels;
}

DBusMenuItem DBusMenu::layout() const {
  QDBusMessage call =
      QDBusMessage::createMethodCall(service_, path_, kInterface, QStringLiteral("GetLayout"));
  call << 0 << -1 << QStringList();
  const QDBusMessage reply = connection_.call(call, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
    return DBusMenuItem{-1, {}, {}};
  }
  return readItem(reply.arguments().at(1).value<QDBusArgument>());
}

bool DBusMenu::click(int id) const {
  QDBusMessage call =
      QDBusMessage::createMethodCall(service_, path_, kInterface, QStringLiteral("Event"));
  call << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString())) << 0u;
  return connection_.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

void DBusMenu::aboutToShow(int id) const {
  QDBusMessage call =
      QDBusMessage::createMethodCall(service_, path_, kInterface, QStringLiteral("AboutToShow"));
  call << id;
  connection_.call(call, QDBus::Block, 5000);
}

}  // namespace mevaro::testing
