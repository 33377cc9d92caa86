/*
 * Serves the D-Bus menu protocol's calls from the tree built by the latest setMenu. Every lookup
 * goes through tree_.find by item id. properties() builds an item's full property map and trims it
 * to the names asked for, and layout() nests items down to the requested depth. setMenu replaces
 * the tree and raises revision_, which GetLayout returns and LayoutUpdated announces. A click is
 * queued and later runs against tree_ only if revision_ has not moved since it arrived.
 */
#include "app/qt_dbus_menu_exporter.h"

#include <QCoreApplication>
#include <QTimer>

#include "dbus_menu_adaptor.h"

namespace mevaro {

QString QtDBusMenuExporter::objectPath() { return QStringLiteral("/MenuBar"); }

QtDBusMenuExporter::QtDBusMenuExporter(QDBusConnection bus) : bus_(std::move(bus)) {
  registerDBusMenuTypes();
  new DBusMenuAdaptor(this);  // owned by this object, as Qt's adaptors are
  // The result is kept so the destructor unregisters only a path this object actually holds; if
  // the bus refuses the path, exported_ stays false.
  exported_ = bus_.registerObject(objectPath(), this, QDBusConnection::ExportAdaptors);
}

QtDBusMenuExporter::~QtDBusMenuExporter() {
  if (exported_) bus_.unregisterObject(objectPath());
}

void QtDBusMenuExporter::setMenu(const Menu& menu) {
  tree_ = dbusMenuTree(menu);
  // Each replacement takes a new revision, 2 after the constructor's 1, so a click queued against
  // the old tree is dropped; parent 0 asks panels to reread the whole layout.
  ++revision_;
  Q_EMIT LayoutUpdated(revision_, 0);
}

void QtDBusMenuExporter::setApplicationIconPng(QByteArray png) {
  applicationIconPng_ = std::move(png);
}

uint QtDBusMenuExporter::GetLayout(int parentId, int recursionDepth,
                                   const QStringList& propertyNames,
                                   DBusMenuLayoutItem& layoutItem) {
  const DBusMenuNode* node = tree_.find(parentId);
  if (!node) {
    replyUnknownItem();
    // With the error reply already sent over D-Bus, this returned revision is not delivered to the
    // caller.
    return 0;
  }
  layoutItem = layout(*node, recursionDepth, propertyNames);
  return revision_;
}

DBusMenuItemPropertiesList QtDBusMenuExporter::GetGroupProperties(
    const QList<int>& ids, const QStringList& propertyNames) {
  DBusMenuItemPropertiesList list;
  // Unknown ids are skipped instead of failing the whole call, so a panel asking with a few stale
  // ids still gets the rest.
  for (const int id : ids) {
    if (const DBusMenuNode* node = tree_.find(id))
      list.append({id, properties(*node, propertyNames)});
  }
  return list;
}

QDBusVariant QtDBusMenuExporter::GetProperty(int id, const QString& name) {
  const DBusMenuNode* node = tree_.find(id);
  if (!node) {
    replyUnknownItem();
    return {};
  }
  // With a one-name list, properties() holds at most that entry, so a name the item lacks (for
  // example "enabled" on an enabled item) gives an empty variant.
  return QDBusVariant(properties(*node, {name}).value(name));
}

void QtDBusMenuExporter::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
  // Only "clicked" acts, and an unknown id is not reported here, unlike in EventGroup; its queued
  // click finds no node and does nothing.
  if (eventId == QLatin1String("clicked")) click(id);
}

QList<int> QtDBusMenuExporter::EventGroup(const DBusMenuEventList& events) {
  QList<int> errors;
  for (const DBusMenuEvent& event : events) {
    if (!tree_.find(event.id)) {
      errors.append(event.id);
    } else if (event.eventId == QLatin1String("clicked")) {
      click(event.id);
    }
  }
  return errors;
}

// False tells the panel that no layout change is needed before showing, because setMenu rebuilds
// the tree as soon as the menu changes.
bool QtDBusMenuExporter::AboutToShow(int) { return false; }

QList<int> QtDBusMenuExporter::AboutToShowGroup(const QList<int>&, QList<int>& idErrors) {
  idErrors.clear();
  return {};
}

QVariantMap QtDBusMenuExporter::properties(const DBusMenuNode& node,
                                           const QStringList& names) const {
  QVariantMap all;
  if (node.type == DBusMenuNode::Type::separator) {
    all.insert(QStringLiteral("type"), QStringLiteral("separator"));
  } else {
    all.insert(QStringLiteral("label"), QString::fromStdString(node.label));
  }
  // Properties at the protocol's defaults are left out, so "enabled" appears only as false and
  // toggle properties only on checkmark items.
  if (!node.enabled) all.insert(QStringLiteral("enabled"), false);
  if (node.submenu) all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
  if (node.toggle == DBusMenuNode::Toggle::checkmark) {
    all.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
    all.insert(QStringLiteral("toggle-state"), node.checked ? 1 : 0);
  }
  if (node.quitShortcut) {
    all.insert(
        QStringLiteral("shortcut"),
        QVariant::fromValue(DBusMenuShortcut{{QStringLiteral("Control"), QStringLiteral("q")}}));
  }
  // The icon is sent only after setApplicationIconPng has supplied non-empty bytes.
  if (node.applicationIcon && !applicationIconPng_.isEmpty()) {
    all.insert(QStringLiteral("icon-data"), applicationIconPng_);
  }
  // An empty list means every property; otherwise only the names present are kept, so asking a
  // separator for {"label"} gives an empty map.
  if (names.isEmpty()) return all;
  QVariantMap picked;
  for (const QString& name : names) {
    if (all.contains(name)) picked.insert(name, all.value(name));
  }
  return picked;
}

DBusMenuLayoutItem QtDBusMenuExporter::layout(const DBusMenuNode& node, int depth,
                                              const QStringList& names) const {
  DBusMenuLayoutItem item{node.id, properties(node, names), {}};
  // Depth 1 gives the node and its direct children, each without children; a negative depth never
  // reaches 0 by decrementing, so the whole subtree is returned.
  if (depth == 0) return item;
  for (const DBusMenuNode& child : node.children) {
    item.children.append(QVariant::fromValue(layout(child, depth - 1, names)));
  }
  return item;
}

// After the panel's call has been answered: the action may rebuild the menu.
void QtDBusMenuExporter::click(int id) {
  // The revision is captured at click time, so a later setMenu, including one made by an earlier
  // click's action, cancels this click instead of letting it hit whatever item now carries that
  // id.
  QTimer::singleShot(0, this, [this, id, revision = revision_] {
    if (revision != revision_) return;  // the menu the panel saw is gone
    if (const DBusMenuNode* node = tree_.find(id)) activateDBusMenuNode(*node);
  });
}

void QtDBusMenuExporter::replyUnknownItem() {
  // Outside a D-Bus call, such as a direct call from C++, there is no message to answer, and the
  // caller just gets the default value.
  if (calledFromDBus()) {
    sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such menu item"));
  }
}

}  // namespace mevaro
