#pragma once

// Reads and drives a tray item's menu the way a desktop's panel does: over the
// com.canonical.dbusmenu interface of the item's bus name.

#include <vector>

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

namespace mevaro::testing {

struct DBusMenuItem {
  int id = 0;
  QVariantMap properties;  // "label", "enabled", "visible", "type", "children-display", ...
  std::vector<DBusMenuItem> children;

  QString label() const { return properties.value(QStringLiteral("label")).toString(); }
  // The label as a panel shows it: "__" is an underscore, a single "_" marks the mnemonic.
  QString shownLabel() const;
  // Items are enabled and visible unless the property says otherwise.
  bool enabled() const { return properties.value(QStringLiteral("enabled"), true).toBool(); }
  bool visible() const { return properties.value(QStringLiteral("visible"), true).toBool(); }
  bool isSeparator() const {
    return properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
  }
  // The first item, depth first, whose label starts with `prefix`; null when none.
  const DBusMenuItem* find(const QString& prefix) const;
  // The labels of the visible children; separators show as "---".
  QStringList labels() const;
};

class DBusMenu {
 public:
  DBusMenu(QDBusConnection connection, QString service, QString path)
      : connection_(std::move(connection)), service_(std::move(service)), path_(std::move(path)) {}

  // The whole tree (GetLayout from the root, every level); an item with id -1 when the call
  // fails.
  DBusMenuItem layout() const;
  // What a panel sends when the user chooses the item.
  bool click(int id) const;
  // What a panel sends before it opens a submenu.
  void aboutToShow(int id) const;

 private:
  QDBusConnection connection_;
  QString service_;
  QString path_;
};

}  // namespace mevaro::testing
