/*
 * Checks that QtTemplateTint's style follows the desktop portal's colour scheme. FakePortal stands
 * in for the portal on the test's own session bus: it answers Read with its stored scheme and
 * sends SettingChanged when change is called. The test counts the tint's change callbacks and
 * reads fill and edge after each one. Before any answer, the fallback style is expected; after the
 * scheme is read, and again after a change signal, the style must switch.
 */
#include "app/qt_template_tint.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QGuiApplication>

#include "app/desktop_session.h"
#include "app/pump_events.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

using testing::pumpUntil;

// The desktop portal's settings, as far as the colour scheme goes.
class FakePortal final : public QDBusVirtualObject {
 public:
  // registered_ is true only if both the object path and the portal's service name were taken.
  explicit FakePortal(unsigned scheme) : scheme_(scheme) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    registered_ = bus.registerVirtualObject(kPath, this) &&
                  bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
  }
  // Gives up the service name and the object, so a later portal can register again.
  ~FakePortal() override {
    QDBusConnection::sessionBus().unregisterService(
        QStringLiteral("org.freedesktop.portal.Desktop"));
    QDBusConnection::sessionBus().unregisterObject(kPath);
  }
  bool registered() const { return registered_; }

  // The stored scheme is updated before the signal is sent, so a Read made in answer to the signal
  // gets the new value.
  void change(unsigned scheme) {
    scheme_ = scheme;
    QDBusMessage signal = QDBusMessage::createSignal(
        kPath, QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(scheme));
    QDBusConnection::sessionBus().send(signal);
  }

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.portal.Settings\"><method name=\"Read\">"
        "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
        "<arg type=\"v\" direction=\"out\"/></method></interface>");
  }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // Only Read is handled, whatever its arguments; every Read gets the current scheme.
    if (message.member() != QLatin1String("Read")) return false;
    // Answered as the portal does: a variant holding a variant holding the number.
    const QVariant inner = QVariant::fromValue(QDBusVariant(scheme_));
    connection.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
    return true;
  }

 private:
  static inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
  unsigned scheme_;
  bool registered_ = false;
};

TEST(QtTemplateTintTest, FollowsThePortalsColourSchemeAndItsChanges) {
  testing::TempDir root;
  // The desktop session is set up before the application, so the application's session bus is the
  // test's own.
  testing::DesktopSession desktop(root.path());
  ASSERT_TRUE(desktop.ok()) << desktop.failure();
  int argc = 1;
  char name[] = "qt_template_tint_test";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);

  FakePortal portal(1);
  ASSERT_TRUE(portal.registered());
  int changes = 0;
  QtTemplateTint tint([&] { ++changes; });
  const QColor light = QColor::fromRgbF(0.95f, 0.95f, 0.95f);
  const QColor dark = QColor::fromRgbF(0.12f, 0.12f, 0.12f);
  // Drawn in the fallback until the portal answers; the palette is light and no desktop is
  // named, so the fallback is the form legible on any panel.
  EXPECT_EQ(tint.style().fill, light);
  EXPECT_EQ(tint.style().edge, dark);
  // The first callback comes once the portal's answer to Read arrives: scheme 1 keeps the light
  // fill and drops the edge.
  ASSERT_TRUE(pumpUntil([&] { return changes == 1; }));
  EXPECT_EQ(tint.style().fill, light);
  EXPECT_EQ(tint.style().edge, std::nullopt);

  // Sending SettingChanged with 2 must cause a second callback and a dark fill, still without an
  // edge.
  portal.change(2);
  ASSERT_TRUE(pumpUntil([&] { return changes == 2; }));
  EXPECT_EQ(tint.style().fill, dark);
  EXPECT_EQ(tint.style().edge, std::nullopt);
}

}  // namespace
}  // namespace mevaro
