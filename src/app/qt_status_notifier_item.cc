#include "app/qt_status_notifier_item.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTimer>
#include <atomic>

namespace mevaro {
namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString kMenuPath = QStringLiteral("/MenuBar");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// One icon image as the protocol carries it: ARGB32 pixels in network byte order.
struct SniPixmap {
  int width = 0;
  int height = 0;
  QByteArray bytes;
};
using SniPixmaps = QList<SniPixmap>;

struct SniToolTip {
  QString iconName;
  SniPixmaps pixmaps;
  QString title;
  QString text;
};

// A menu item as GetLayout answers it: (ia{sv}av), each child a variant of the same.
struct DBusMenuLayoutItem {
  int id = 0;
  QVariantMap properties;
  QVariantList children;
};

struct DBusMenuItemProperties {
  int id = 0;
  QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;
using DBusMenuShortcut = QList<QStringList>;

}  // namespace
}  // namespace mevaro

Q_DECLARE_METATYPE(mevaro::SniPixmap)
Q_DECLARE_METATYPE(mevaro::SniToolTip)
Q_DECLARE_METATYPE(mevaro::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(mevaro::DBusMenuItemProperties)

namespace mevaro {
namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const SniPixmap& pixmap) {
  argument.beginStructure();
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
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item) {
  argument.beginStructure();
  argument << item.id << item.properties;
  argument.beginArray(qMetaTypeId<QDBusVariant>());
  for (const QVariant& child : item.children) argument << QDBusVariant(child);
  argument.endArray();
  argument.endStructure();
  return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item) {
  argument.beginStructure();
  argument >> item.id >> item.properties;
  argument.beginArray();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    item.children.append(child.variant());
  }
  argument.endArray();
  argument.endStructure();
  return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item) {
  argument.beginStructure();
  argument << item.id << item.properties;
  argument.endStructure();
  return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item) {
  argument.beginStructure();
  argument >> item.id >> item.properties;
  argument.endStructure();
  return argument;
}

void registerTypes() {
  static const bool registered = [] {
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmaps>();
    qDBusRegisterMetaType<SniToolTip>();
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuItemProperties>();
    qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
    qDBusRegisterMetaType<DBusMenuShortcut>();
    return true;
  }();
  (void)registered;
}

SniPixmap sniPixmap(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  SniPixmap pixmap{argb.width(), argb.height(), {}};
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

QVariant wrapped(const QVariant& value) { return QVariant::fromValue(QDBusVariant(value)); }

// Answers a Properties call (Get or GetAll) from `all`; false when it is not one.
bool answerProperties(const QDBusMessage& message, const QDBusConnection& connection,
                      const QVariantMap& all) {
  if (message.interface() != kPropertiesInterface) return false;
  if (message.member() == QLatin1String("GetAll")) {
    connection.send(message.createReply(QVariant::fromValue(all)));
    return true;
  }
  if (message.member() == QLatin1String("Get")) {
    const QString name = message.arguments().value(1).toString();
    if (!all.contains(name)) {
      connection.send(message.createErrorReply(
          QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"), name));
      return true;
    }
    connection.send(message.createReply(wrapped(all.value(name))));
    return true;
  }
  connection.send(message.createErrorReply(
      QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"), message.member()));
  return true;
}

}  // namespace

const std::vector<int>& QtStatusNotifierItem::pixmapSizes() {
  static const std::vector<int> sizes{16, 22, 24, 32, 48, 64};
  return sizes;
}

// The org.kde.StatusNotifierItem object.
class QtStatusNotifierItem::Item final : public QDBusVirtualObject {
 public:
  Item(QDBusConnection bus, Hooks& hooks) : bus_(std::move(bus)), hooks_(hooks) {}

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.kde.StatusNotifierItem\">"
        "<property name=\"Category\" type=\"s\" access=\"read\"/>"
        "<property name=\"Id\" type=\"s\" access=\"read\"/>"
        "<property name=\"Title\" type=\"s\" access=\"read\"/>"
        "<property name=\"Status\" type=\"s\" access=\"read\"/>"
        "<property name=\"WindowId\" type=\"i\" access=\"read\"/>"
        "<property name=\"IconThemePath\" type=\"s\" access=\"read\"/>"
        "<property name=\"IconName\" type=\"s\" access=\"read\"/>"
        "<property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
        "<property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>"
        "<property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
        "<property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>"
        "<property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
        "<property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>"
        "<property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>"
        "<property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>"
        "<property name=\"Menu\" type=\"o\" access=\"read\"/>"
        "<method name=\"ContextMenu\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
        "<method name=\"Activate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
        "<method name=\"SecondaryActivate\"><arg name=\"x\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
        "<method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/>"
        "<arg name=\"orientation\" type=\"s\" direction=\"in\"/></method>"
        "<signal name=\"NewTitle\"/><signal name=\"NewIcon\"/><signal name=\"NewAttentionIcon\"/>"
        "<signal name=\"NewOverlayIcon\"/><signal name=\"NewToolTip\"/>"
        "<signal name=\"NewStatus\"><arg name=\"status\" type=\"s\"/></signal>"
        "</interface>");
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (answerProperties(message, connection, properties())) return true;
    if (message.interface() != kItemInterface && !message.interface().isEmpty()) return false;
    const QString member = message.member();
    if (member == QLatin1String("ContextMenu") || member == QLatin1String("Activate") ||
        member == QLatin1String("SecondaryActivate")) {
      const int x = message.arguments().value(0).toInt();
      const int y = message.arguments().value(1).toInt();
      connection.send(message.createReply());
      if (hooks_.activated) {
        QTimer::singleShot(0, QCoreApplication::instance(),
                           [activated = hooks_.activated, x, y] { activated(x, y); });
      }
      return true;
    }
    if (member == QLatin1String("Scroll")) {
      connection.send(message.createReply());
      return true;
    }
    return false;
  }

  void setIcon(SniPixmaps pixmaps, QString name, QString themePath) {
    pixmaps_ = std::move(pixmaps);
    iconName_ = std::move(name);
    iconThemePath_ = std::move(themePath);
    emitSignal(QStringLiteral("NewIcon"));
  }
  void setToolTip(QString text) {
    if (text == toolTip_) return;
    toolTip_ = std::move(text);
    emitSignal(QStringLiteral("NewToolTip"));
    emitSignal(QStringLiteral("NewTitle"));
  }

 private:
  QVariantMap properties() const {
    const QString title = toolTip_.isEmpty() ? QCoreApplication::applicationName() : toolTip_;
    return {
        {QStringLiteral("Category"), QStringLiteral("ApplicationStatus")},
        {QStringLiteral("Id"), QStringLiteral("net.lumquist.mevaro.bridge")},
        {QStringLiteral("Title"), title},
        {QStringLiteral("Status"), QStringLiteral("Active")},
        {QStringLiteral("WindowId"), 0},
        {QStringLiteral("IconThemePath"), iconThemePath_},
        {QStringLiteral("IconName"), iconName_},
        {QStringLiteral("IconPixmap"), QVariant::fromValue(pixmaps_)},
        {QStringLiteral("OverlayIconName"), QString()},
        {QStringLiteral("OverlayIconPixmap"), QVariant::fromValue(SniPixmaps())},
        {QStringLiteral("AttentionIconName"), QString()},
        {QStringLiteral("AttentionIconPixmap"), QVariant::fromValue(SniPixmaps())},
        {QStringLiteral("AttentionMovieName"), QString()},
        {QStringLiteral("ToolTip"),
         QVariant::fromValue(SniToolTip{iconName_, pixmaps_, title, QString()})},
        {QStringLiteral("ItemIsMenu"), true},
        {QStringLiteral("Menu"), QVariant::fromValue(QDBusObjectPath(kMenuPath))},
    };
  }

  void emitSignal(const QString& name) {
    bus_.send(QDBusMessage::createSignal(kItemPath, kItemInterface, name));
  }

  QDBusConnection bus_;
  Hooks& hooks_;
  SniPixmaps pixmaps_;
  QString iconName_;
  QString iconThemePath_;
  QString toolTip_;
};

// The com.canonical.dbusmenu object: the menu tree of the latest setMenu().
class QtStatusNotifierItem::MenuObject final : public QDBusVirtualObject {
 public:
  explicit MenuObject(QDBusConnection bus) : bus_(std::move(bus)) {}

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"com.canonical.dbusmenu\">"
        "<property name=\"Version\" type=\"u\" access=\"read\"/>"
        "<property name=\"TextDirection\" type=\"s\" access=\"read\"/>"
        "<property name=\"Status\" type=\"s\" access=\"read\"/>"
        "<property name=\"IconThemePath\" type=\"as\" access=\"read\"/>"
        "<method name=\"GetLayout\"><arg type=\"i\" name=\"parentId\" direction=\"in\"/>"
        "<arg type=\"i\" name=\"recursionDepth\" direction=\"in\"/>"
        "<arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>"
        "<arg type=\"u\" name=\"revision\" direction=\"out\"/>"
        "<arg type=\"(ia{sv}av)\" name=\"layout\" direction=\"out\"/></method>"
        "<method name=\"GetGroupProperties\"><arg type=\"ai\" name=\"ids\" direction=\"in\"/>"
        "<arg type=\"as\" name=\"propertyNames\" direction=\"in\"/>"
        "<arg type=\"a(ia{sv})\" name=\"properties\" direction=\"out\"/></method>"
        "<method name=\"GetProperty\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
        "<arg type=\"s\" name=\"name\" direction=\"in\"/>"
        "<arg type=\"v\" name=\"value\" direction=\"out\"/></method>"
        "<method name=\"Event\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
        "<arg type=\"s\" name=\"eventId\" direction=\"in\"/>"
        "<arg type=\"v\" name=\"data\" direction=\"in\"/>"
        "<arg type=\"u\" name=\"timestamp\" direction=\"in\"/></method>"
        "<method name=\"EventGroup\"><arg type=\"a(isvu)\" name=\"events\" direction=\"in\"/>"
        "<arg type=\"ai\" name=\"idErrors\" direction=\"out\"/></method>"
        "<method name=\"AboutToShow\"><arg type=\"i\" name=\"id\" direction=\"in\"/>"
        "<arg type=\"b\" name=\"needUpdate\" direction=\"out\"/></method>"
        "<method name=\"AboutToShowGroup\"><arg type=\"ai\" name=\"ids\" direction=\"in\"/>"
        "<arg type=\"ai\" name=\"updatesNeeded\" direction=\"out\"/>"
        "<arg type=\"ai\" name=\"idErrors\" direction=\"out\"/></method>"
        "<signal name=\"ItemsPropertiesUpdated\">"
        "<arg type=\"a(ia{sv})\" name=\"updatedProps\" direction=\"out\"/>"
        "<arg type=\"a(ias)\" name=\"removedProps\" direction=\"out\"/></signal>"
        "<signal name=\"LayoutUpdated\"><arg type=\"u\" name=\"revision\" direction=\"out\"/>"
        "<arg type=\"i\" name=\"parent\" direction=\"out\"/></signal>"
        "<signal name=\"ItemActivationRequested\"><arg type=\"i\" name=\"id\" direction=\"out\"/>"
        "<arg type=\"u\" name=\"timestamp\" direction=\"out\"/></signal>"
        "</interface>");
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (answerProperties(message, connection,
                         {{QStringLiteral("Version"), 3u},
                          {QStringLiteral("TextDirection"), QStringLiteral("ltr")},
                          {QStringLiteral("Status"), QStringLiteral("normal")},
                          {QStringLiteral("IconThemePath"), QStringList()}})) {
      return true;
    }
    const QString member = message.member();
    const QVariantList args = message.arguments();
    if (member == QLatin1String("GetLayout")) {
      const DBusMenuNode* node = tree_.find(args.value(0).toInt());
      if (!node) return replyUnknownItem(message, connection);
      const QStringList names = args.value(2).toStringList();
      QDBusMessage reply = message.createReply();
      reply << revision_ << QVariant::fromValue(layout(*node, args.value(1).toInt(), names));
      connection.send(reply);
      return true;
    }
    if (member == QLatin1String("GetGroupProperties")) {
      const QStringList names = args.value(1).toStringList();
      DBusMenuItemPropertiesList list;
      for (const int id : qdbus_cast<QList<int>>(args.value(0))) {
        if (const DBusMenuNode* node = tree_.find(id)) {
          list.append({id, properties(*node, names)});
        }
      }
      connection.send(message.createReply(QVariant::fromValue(list)));
      return true;
    }
    if (member == QLatin1String("GetProperty")) {
      const DBusMenuNode* node = tree_.find(args.value(0).toInt());
      if (!node) return replyUnknownItem(message, connection);
      const QString name = args.value(1).toString();
      connection.send(message.createReply(wrapped(properties(*node, {name}).value(name))));
      return true;
    }
    if (member == QLatin1String("Event")) {
      connection.send(message.createReply());
      if (args.value(1).toString() == QLatin1String("clicked")) click(args.value(0).toInt());
      return true;
    }
    if (member == QLatin1String("EventGroup")) {
      QList<int> errors;
      const QDBusArgument events = args.value(0).value<QDBusArgument>();
      events.beginArray();
      while (!events.atEnd()) {
        int id = 0;
        QString eventId;
        QDBusVariant data;
        uint timestamp = 0;
        events.beginStructure();
        events >> id >> eventId >> data >> timestamp;
        events.endStructure();
        if (!tree_.find(id)) {
          errors.append(id);
        } else if (eventId == QLatin1String("clicked")) {
          click(id);
        }
      }
      events.endArray();
      connection.send(message.createReply(QVariant::fromValue(errors)));
      return true;
    }
    if (member == QLatin1String("AboutToShow")) {
      connection.send(message.createReply(false));
      return true;
    }
    if (member == QLatin1String("AboutToShowGroup")) {
      QDBusMessage reply = message.createReply();
      reply << QVariant::fromValue(QList<int>()) << QVariant::fromValue(QList<int>());
      connection.send(reply);
      return true;
    }
    return false;
  }

  void setMenu(const Menu& menu) {
    tree_ = dbusMenuTree(menu);
    ++revision_;
    QDBusMessage signal =
        QDBusMessage::createSignal(kMenuPath, kMenuInterface, QStringLiteral("LayoutUpdated"));
    signal << revision_ << 0;
    bus_.send(signal);
  }
  void setApplicationIconPng(QByteArray png) { applicationIconPng_ = std::move(png); }

 private:
  QVariantMap properties(const DBusMenuNode& node, const QStringList& names) const {
    QVariantMap all;
    if (node.type == DBusMenuNode::Type::separator) {
      all.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
      all.insert(QStringLiteral("label"), QString::fromStdString(node.label));
    }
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
    if (node.applicationIcon && !applicationIconPng_.isEmpty()) {
      all.insert(QStringLiteral("icon-data"), applicationIconPng_);
    }
    if (names.isEmpty()) return all;
    QVariantMap picked;
    for (const QString& name : names) {
      if (all.contains(name)) picked.insert(name, all.value(name));
    }
    return picked;
  }

  DBusMenuLayoutItem layout(const DBusMenuNode& node, int depth, const QStringList& names) const {
    DBusMenuLayoutItem item{node.id, properties(node, names), {}};
    if (depth == 0) return item;
    for (const DBusMenuNode& child : node.children) {
      item.children.append(QVariant::fromValue(layout(child, depth - 1, names)));
    }
    return item;
  }

  // After the panel's call has been answered: the action may rebuild the menu.
  void click(int id) {
    QTimer::singleShot(0, QCoreApplication::instance(), [this, id, revision = revision_] {
      if (revision != revision_) return;  // the menu the panel saw is gone
      if (const DBusMenuNode* node = tree_.find(id)) activateDBusMenuNode(*node);
    });
  }

  static bool replyUnknownItem(const QDBusMessage& message, const QDBusConnection& connection) {
    connection.send(
        message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                 QStringLiteral("no such menu item")));
    return true;
  }

  QDBusConnection bus_;
  DBusMenuNode tree_ = dbusMenuTree({});
  uint revision_ = 1;
  QByteArray applicationIconPng_;
};

// Follows the watcher's name and registers the item with every new owner of it.
class QtStatusNotifierItem::Registrar {
 public:
  Registrar(QDBusConnection bus, QString service, Hooks& hooks)
      : bus_(std::move(bus)),
        service_(std::move(service)),
        hooks_(hooks),
        watch_(kWatcherService, bus_, QDBusServiceWatcher::WatchForOwnerChange) {
    QObject::connect(&watch_, &QDBusServiceWatcher::serviceOwnerChanged, &watch_,
                     [this](const QString&, const QString&, const QString& newOwner) {
                       follow(newOwner);
                       if (hooks_.watcherPresent) hooks_.watcherPresent(present());
                     });
    follow(bus_.interface() ? bus_.interface()->serviceOwner(kWatcherService).value() : QString());
  }

  bool present() const { return !watcher_.isEmpty(); }

 private:
  // A watcher that appears while the name is looked up above is announced again by the
  // signal: each watcher gets one registration (one per owner of the name, until it goes).
  void follow(const QString& owner) {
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
std::atomic<int> gItemCount{0};
}

QtStatusNotifierItem::QtStatusNotifierItem(QDBusConnection bus, Hooks hooks)
    : hooks_(std::move(hooks)) {
  registerTypes();
  if (bus.isConnected()) {
    const QString service =
        QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(++gItemCount);
    item_ = std::make_unique<Item>(bus, hooks_);
    menu_ = std::make_unique<MenuObject>(bus);
    if (bus.registerVirtualObject(kItemPath, item_.get()) &&
        bus.registerVirtualObject(kMenuPath, menu_.get()) && bus.registerService(service)) {
      service_ = service;
      bus_ = std::make_unique<QDBusConnection>(bus);
      registrar_ = std::make_unique<Registrar>(bus, service_, hooks_);
    }
  }
  if (hooks_.watcherPresent) hooks_.watcherPresent(watcherPresent());
}

QtStatusNotifierItem::~QtStatusNotifierItem() {
  registrar_.reset();
  if (bus_) {
    bus_->unregisterService(service_);
    bus_->unregisterObject(kItemPath);
    bus_->unregisterObject(kMenuPath);
  }
}

void QtStatusNotifierItem::setIcon(const std::vector<QImage>& images, const QString& iconName,
                                   const QString& iconThemePath) {
  if (!item_) return;
  SniPixmaps pixmaps;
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
