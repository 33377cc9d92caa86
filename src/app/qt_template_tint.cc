#include "app/qt_template_tint.h"

#include <cstdlib>
#include <optional>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

#include "interface/template_tint.h"

namespace mevaro {

namespace {

constexpr int kPortalTimeoutMs = 300;

std::optional<unsigned> portalColorScheme() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
  if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(portal)) {
    return std::nullopt;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      portal, QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
  call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
  const QDBusMessage reply = bus.call(call, QDBus::Block, kPortalTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return std::nullopt;
  }
  // The value comes wrapped in a variant, and in older portals in a second one.
  QVariant value = reply.arguments().front();
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
    value = value.value<QDBusVariant>().variant();
  }
  bool ok = false;
  const unsigned number = value.toUInt(&ok);
  return ok ? std::optional<unsigned>(number) : std::nullopt;
}

}  // namespace

std::function<QColor()> trayTint() {
  const QPalette palette = QGuiApplication::palette();
  const bool paletteIsDark =
      palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const DrawColor tint =
      templateTint(desktopColorScheme(portalColorScheme()), paletteIsDark, desktop ? desktop : "");
  const QColor color =
      QColor::fromRgbF(static_cast<float>(tint.red), static_cast<float>(tint.green),
                       static_cast<float>(tint.blue), static_cast<float>(tint.opacity));
  return [color] { return color; };
}

}  // namespace mevaro
