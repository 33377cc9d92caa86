/*
 * Builds the tray item from an exported QtStatusNotifierObject and a QtDBusMenuExporter, claims a
 * bus name of its own, and hands that name to the Registrar, which registers it with each owner of
 * the watcher name. The icon, tooltip, menu and application-icon setters forward to the object or
 * exporter and do nothing when those were never built. The watcherPresent hook is told the
 * starting state once by the constructor and then on each owner change. Destruction stops
 * following the watcher before the name is released and the exported pieces go.
 */
#include "app/qt_status_notifier_item.h"

#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <atomic>

#include "app/qt_dbus_menu_exporter.h"
#include "app/qt_status_notifier_object.h"

namespace mevaro {
namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// Writes alpha, red, green, blue per pixel explicitly rather than copying the QRgb words, so the
// byte order does not depend on the host; a 16×16 image gives 1024 bytes.
SniPixmap sniPixmap(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  SniPixmap pixmap{argb.width(), argb.height(), {}};
  // Widening to qsizetype before multiplying keeps the byte count from overflowing int.
  pixmap.bytes.reserve(qsizetype{argb.width()} * argb.height() * 4);
  for (int y = 0; y < argb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x) {
      const QRgb pixel = line[x];
      pixmap.bytes.append(static_cast<char>(qAlpha(pixel)));
      pixmap.bytes.append(static_cast<char>(qRed(pixel)));
      pixmap.bytes.append(static_cast<char>(qGreen(pixel)));
      pixmap.bytes.append(static_cast<char>(qBlue(pixel)));
    }
  }
  return pixmap;
}

}  // namespace

const std::vector<int>& QtStatusNotifierItem::pixmapSizes() {
  static const std::vector<int> sizes{16, 22, 24, 32, 48, 64};
  return sizes;
}

// Follows the watcher's name and registers the item with every new owner of it.
class QtStatusNotifierItem::Registrar {
 public:
  Registrar(QDBusConnection bus, QString service, Hooks& hooks)
      : bus_(std::move(bus)),
        service_(std::move(service)),
        hooks_(hooks),
        watch_(kWatcherService, bus_, QDBusServiceWatcher::WatchForOwnerChange) {
    // Connected before the current owner is looked up, so a watcher that appears in between is
    // still seen.
    QObject::connect(&watch_, &QDBusServiceWatcher::serviceOwnerChanged, &watch_,
                     [this](const QString&, const QString&, const QString& newOwner) {
                       follow(newOwner);
                       // Called after every owner change, including a replacement where presence
                       // stays true.
                       if (hooks_.watcherPresent) hooks_.watcherPresent(present());
                     });
    // An empty owner means no watcher, so nothing is registered until the signal brings one.
    follow(bus_.interface() ? bus_.interface()->serviceOwner(kWatcherService).value() : QString());
  }

  bool present() const { return !watcher_.isEmpty(); }

 private:
  // A watcher that appears while the name is looked up above is announced again by the
  // signal: each watcher gets one registration (one per owner of the name, until it goes).
  void follow(const QString& owner) {
    // A repeated announcement of the same owner is ignored; a new owner is a different string and
    // gets its own registration.
    if (owner == watcher_) return;
    watcher_ = owner;
    if (watcher_.isEmpty()) return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << service_;
    // Not awaited: a watcher that is slow to answer never holds up the loop.
    bus_.asyncCall(call);
  }

  QDBusConnection bus_;
  QString service_;
  Hooks& hooks_;
  QDBusServiceWatcher watch_;
  // The owner of the watcher's name, registered with; empty while there is none.
  QString watcher_;
};

namespace {
// Numbers the items of this process so each takes a distinct name; with pid 4242, the second item
// is "org.kde.StatusNotifierItem-4242-2".
std::atomic<int> gItemCount{0};
}

QtStatusNotifierItem::QtStatusNotifierItem(QDBusConnection bus, Hooks hooks)
    : hooks_(std::move(hooks)) {
  if (bus.isConnected()) {
    const QString service =
        QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(++gItemCount);
    item_ = std::make_unique<QtStatusNotifierObject>(bus, hooks_.activated);
    menu_ = std::make_unique<QtDBusMenuExporter>(bus);
    // The name is kept only if both exports and the name registration succeed; otherwise the
    // objects stay built but no registrar follows a watcher, so watcherPresent() stays false.
    if (item_->exported() && menu_->exported() && bus.registerService(service)) {
      service_ = service;
      // Stored only on success, so the destructor releases only a name that was taken.
      bus_ = std::make_unique<QDBusConnection>(bus);
      registrar_ = std::make_unique<Registrar>(bus, service_, hooks_);
    }
  }
  // Reports the starting state, false when inert or not yet registered.
  if (hooks_.watcherPresent) hooks_.watcherPresent(watcherPresent());
}

QtStatusNotifierItem::~QtStatusNotifierItem() {
  // The registrar goes first so no registration is sent for a name about to be released.
  registrar_.reset();
  if (bus_) bus_->unregisterService(service_);
  menu_.reset();
  item_.reset();
}

void QtStatusNotifierItem::setIcon(const std::vector<QImage>& images, const QString& iconName,
                                   const QString& iconThemePath) {
  if (!item_) return;
  SniPixmaps pixmaps;
  // One protocol pixmap per given image, in the given order.
  for (const QImage& image : images) pixmaps.append(sniPixmap(image));
  item_->setIcon(std::move(pixmaps), iconName, iconThemePath);
}

void QtStatusNotifierItem::setToolTip(const QString& text) {
  if (item_) item_->setToolTip(text);
}

void QtStatusNotifierItem::setMenu(const Menu& menu) {
  if (menu_) menu_->setMenu(menu);
}

void QtStatusNotifierItem::setApplicationIconPng(QByteArray png) {
  if (menu_) menu_->setApplicationIconPng(std::move(png));
}

QString QtStatusNotifierItem::serviceName() const { return service_; }

bool QtStatusNotifierItem::watcherPresent() const { return registrar_ && registrar_->present(); }

}  // namespace mevaro
