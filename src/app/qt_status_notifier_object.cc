/*
 * Marshals icon pixmaps and the tooltip as D-Bus structures and serves the exported item:
 * properties read stored fields, setters store and emit the change signals panels listen for, and
 * panel clicks are passed on to the hook later from the event loop. The custom types are
 * registered before the object is exported.
 */
#include "app/qt_status_notifier_object.h"

#include <QCoreApplication>
#include <QDBusMetaType>
#include <QTimer>

#include "app/qt_dbus_menu_exporter.h"
#include "status_notifier_item_adaptor.h"

namespace mevaro {

QDBusArgument& operator<<(QDBusArgument& argument, const SniPixmap& pixmap) {
  argument.beginStructure();
  // Field order must match the protocol's structure; the reader below takes them back in the same
  // order.
  argument << pixmap.width << pixmap.height << pixmap.bytes;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SniPixmap& pixmap) {
  argument.beginStructure();
  argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const SniToolTip& tip) {
  argument.beginStructure();
  // Icon name, pixmaps, title, text: the order the tooltip structure is read back in.
  argument << tip.iconName << tip.pixmaps << tip.title << tip.text;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SniToolTip& tip) {
  argument.beginStructure();
  argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
  argument.endStructure();
  return argument;
}

namespace {

void registerTypes() {
  // A function-local static, so registration happens once per process however many objects are
  // built.
  static const bool registered = [] {
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmaps>();
    qDBusRegisterMetaType<SniToolTip>();
    // The generated adaptor names the list by this alias (see registerDBusMenuTypes).
    qRegisterMetaType<SniPixmaps>("mevaro::SniPixmaps");
    return true;
  }();
  (void)registered;
}

}  // namespace

QString QtStatusNotifierObject::objectPath() { return QStringLiteral("/StatusNotifierItem"); }

QtStatusNotifierObject::QtStatusNotifierObject(QDBusConnection bus,
                                               std::function<void(int, int)> activated)
    : bus_(std::move(bus)), activated_(std::move(activated)) {
  registerTypes();
  // The adaptor must exist before registerObject, since only adaptors are exported.
  new StatusNotifierItemAdaptor(this);  // owned by this object, as Qt's adaptors are
  // When false, the destructor skips unregistering.
  exported_ = bus_.registerObject(objectPath(), this, QDBusConnection::ExportAdaptors);
}

QtStatusNotifierObject::~QtStatusNotifierObject() {
  if (exported_) bus_.unregisterObject(objectPath());
}

void QtStatusNotifierObject::setIcon(SniPixmaps pixmaps, QString name, QString themePath) {
  pixmaps_ = std::move(pixmaps);
  iconName_ = std::move(name);
  iconThemePath_ = std::move(themePath);
  // Emitted on every call, even when the images are unchanged.
  Q_EMIT NewIcon();
}

void QtStatusNotifierObject::setToolTip(QString text) {
  // An unchanged text emits nothing; otherwise both signals go out because Title and ToolTip both
  // derive from this text.
  if (text == toolTip_) return;
  toolTip_ = std::move(text);
  Q_EMIT NewToolTip();
  Q_EMIT NewTitle();
}

QString QtStatusNotifierObject::title() const {
  return toolTip_.isEmpty() ? QCoreApplication::applicationName() : toolTip_;
}

QDBusObjectPath QtStatusNotifierObject::menu() const {
  return QDBusObjectPath(QtDBusMenuExporter::objectPath());
}

// After the panel's call has been answered: the hook may open a menu or a window.
void QtStatusNotifierObject::activate(int x, int y) {
  if (!activated_) return;
  // Captures a copy of the callback, not this, so it stays callable even if the object is
  // destroyed before the timer fires.
  QTimer::singleShot(0, QCoreApplication::instance(),
                     [activated = activated_, x, y] { activated(x, y); });
}

}  // namespace mevaro
