#pragma once

// The smallest StatusNotifierWatcher a tray item accepts: it owns
// org.kde.StatusNotifierWatcher, says a host is registered (so Qt shows a tray icon as a
// StatusNotifierItem with a D-Bus menu instead of an XEmbed icon), and records the items
// that register.

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QStringList>

namespace mevaro::testing {

class FakeStatusNotifierWatcher final : public QDBusVirtualObject {
 public:
  // Registers on `connection`; check registered() afterwards.
  explicit FakeStatusNotifierWatcher(QDBusConnection connection);
  ~FakeStatusNotifierWatcher() override;

  bool registered() const { return registered_; }
  // The bus names of the items registered so far, in order.
  const QStringList& items() const { return items_; }

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  QDBusConnection connection_;
  bool registered_ = false;
  QStringList items_;
};

}  // namespace mevaro::testing
