/*
 * Implements the test helpers that read and drive a menu over com.canonical.dbusmenu. layout calls
 * GetLayout for the whole tree and turns the decoded DBusMenuLayoutItem into a recursive
 * DBusMenuItem tree. click and aboutToShow send the events a panel would send. Every call blocks
 * for at most 5000 ms.
 */
#include "app/dbus_menu.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>

#include "app/qt_dbus_menu_types.h"

namespace mevaro::testing {
namespace {

const QString kInterface = QStringLiteral("com.canonical.dbusmenu");

// GetLayout's tree as the item's own reader of the protocol's structures decodes it
// (app/qt_dbus_menu_types.h).
DBusMenuItem fromLayout(const DBusMenuLayoutItem& layout) {
  // Children start empty and are filled by decoding each QVariant child in turn.
  DBusMenuItem item{layout.id, layout.properties, {}};
  for (const QVariant& child : layout.children) {
    item.children.push_back(fromLayout(child.value<DBusMenuLayoutItem>()));
  }
  return item;
}

}  // namespace

QString DBusMenuItem::shownLabel() const {
  const QString raw = label();
  QString shown;
  for (qsizetype i = 0; i < raw.size(); ++i) {
    if (raw[i] == QLatin1Char('_')) {
      // A doubled underscore keeps one underscore and skips past the second; a single underscore
      // is dropped. For example, "Save__As_x" shows as "Save_Asx".
      if (i + 1 < raw.size() && raw[i + 1] == QLatin1Char('_')) shown.append(raw[++i]);
      continue;
    }
    shown.append(raw[i]);
  }
  return shown;
}

const DBusMenuItem* DBusMenuItem::find(const QString& prefix) const {
  // The item itself is checked before its children, so the root can match.
  if (shownLabel().startsWith(prefix)) return this;
  for (const DBusMenuItem& child : children) {
    if (const DBusMenuItem* found = child.find(prefix)) return found;
  }
  return nullptr;
}

QStringList DBusMenuItem::labels() const {
  QStringList labels;
  for (const DBusMenuItem& child : children) {
    // The raw label is used, not shownLabel, so mnemonic underscores stay in the result.
    if (child.visible()) labels.append(child.isSeparator() ? QStringLiteral("---") : child.label());
  }
  return labels;
}

DBusMenuItem DBusMenu::layout() const {
  QDBusMessage call =
      QDBusMessage::createMethodCall(service_, path_, kInterface, QStringLiteral("GetLayout"));
  // Parent 0 is the root and depth -1 means every level. An empty name list asks for all
  // properties.
  call << 0 << -1 << QStringList();
  const QDBusMessage reply = connection_.call(call, QDBus::Block, 5000);
  // The reply carries the revision and then the layout, so anything other than two arguments
  // counts as failure.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
    return DBusMenuItem{-1, {}, {}};
  }
  // The types are registered before qdbus_cast decodes the layout structure.
  registerDBusMenuTypes();
  return fromLayout(qdbus_cast<DBusMenuLayoutItem>(reply.arguments().at(1)));
}

bool DBusMenu::click(int id) const {
  QDBusMessage call =
      QDBusMessage::createMethodCall(service_, path_, kInterface, QStringLiteral("Event"));
  // Event takes the id, the event name, a data variant (here an empty string) and a timestamp
  // (here 0).
  call << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QString())) << 0u;
  return connection_.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

void DBusMenu::aboutToShow(int id) const {
  QDBusMessage call =
      QDBusMessage::createMethodCall(service_, path_, kInterface, QStringLiteral("AboutToShow"));
  call << id;
  // The reply is not inspected.
  connection_.call(call, QDBus::Block, 5000);
}

}  // namespace mevaro::testing
