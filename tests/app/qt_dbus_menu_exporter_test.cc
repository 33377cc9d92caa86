// The menu over com.canonical.dbusmenu as a panel calls it, through the generated adaptor, on a
// private peer-to-peer connection (no bus daemon): what GetLayout answers, what an unknown
// item answers, and when a chosen item's action runs.

#include "app/qt_dbus_menu_exporter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusServer>
#include <memory>
#include <optional>

#include "app/pump_events.h"
#include "app/qt_application.h"
#include "app/qt_dbus_menu_types.h"
#include "support/temp_dir.h"

namespace mevaro {
namespace {

using testing::pumpUntil;

// Runs the exporter over a private QDBusServer socket in a temporary folder. The client
// connection, named "panel", plays the tray panel, and the exporter sits on the server's side of
// the same link.
class QtDBusMenuExporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::qtApplication<QCoreApplication>();
    // The menu types must be registered before any layout or event is marshalled.
    registerDBusMenuTypes();
    server_ = std::make_unique<QDBusServer>(QStringLiteral("unix:dir=") +
                                            QString::fromStdString(socketDir_.path().string()));
    ASSERT_TRUE(server_->isConnected()) << server_->lastError().message().toStdString();
    // The slot is connected before connectToPeer, so the server's new connection cannot be missed.
    QObject::connect(server_.get(), &QDBusServer::newConnection,
                     [this](const QDBusConnection& connection) { served_.emplace(connection); });
    client_.emplace(QDBusConnection::connectToPeer(server_->address(), QStringLiteral("panel")));
    // The server's side only arrives through the event loop, so the loop is pumped for up to the
    // default 10 s.
    ASSERT_TRUE(pumpUntil([&] { return served_.has_value(); }));
    exporter_ = std::make_unique<QtDBusMenuExporter>(*served_);
    ASSERT_TRUE(exporter_->exported());
  }
  void TearDown() override {
    // The exporter goes first, so it unregisters while its connection still exists. The client
    // connection is then dropped by its name.
    exporter_.reset();
    QDBusConnection::disconnectFromPeer(QStringLiteral("panel"));
  }

  // A panel's call; the loop keeps running meanwhile, so the exporter in this thread answers.
  QDBusMessage call(const QString& method, const QVariantList& arguments) {
    // A peer connection has no bus names, so the destination is left empty.
    QDBusMessage message =
        QDBusMessage::createMethodCall(QString(), QtDBusMenuExporter::objectPath(),
                                       QStringLiteral("com.canonical.dbusmenu"), method);
    message.setArguments(arguments);
    // BlockWithGui keeps the event loop running while waiting. Without it, the exporter in this
    // thread could not answer, and the call would wait out the 5000 ms timeout.
    return client_->call(message, QDBus::BlockWithGui, 5000);
  }
  DBusMenuLayoutItem layout(int id, int depth, const QStringList& names = {}) {
    const QDBusMessage reply = call(QStringLiteral("GetLayout"), {id, depth, names});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // GetLayout answers a revision and the tree, in that order. Any other shape gives an item with
    // id -1, so later checks fail instead of crashing.
    if (reply.arguments().size() != 2) return {-1, {}, {}};
    return qdbus_cast<DBusMenuLayoutItem>(reply.arguments().at(1));
  }

  mevaro::testing::TempDir socketDir_;
  std::unique_ptr<QDBusServer> server_;
  std::optional<QDBusConnection> served_;
  std::optional<QDBusConnection> client_;
  std::unique_ptr<QtDBusMenuExporter> exporter_;
};

// An index past the end gives a default item rather than an error.
DBusMenuLayoutItem child(const DBusMenuLayoutItem& item, int index) {
  return item.children.value(index).value<DBusMenuLayoutItem>();
}

TEST_F(QtDBusMenuExporterTest, GetLayoutAnswersTheTreeToTheDepthAndPropertiesAskedFor) {
  exporter_->setMenu({MenuItem::button("Open_it", [] {}), MenuItem::divider(),
                      MenuItem::toggle("Auto", true, [](bool) {}),
                      MenuItem::submenu("More", {MenuItem::button(
                                                    "Deep", [] {}, false)})});

  const DBusMenuLayoutItem root = layout(0, -1);
  EXPECT_EQ(root.id, 0);
  ASSERT_EQ(root.children.size(), 4);
  // The exporter doubles the underscore in "Open_it" into "Open__it", because a single underscore
  // marks a mnemonic in dbusmenu labels.
  EXPECT_EQ(child(root, 0).properties.value(QStringLiteral("label")).toString(), "Open__it");
  EXPECT_EQ(child(root, 1).properties.value(QStringLiteral("type")).toString(), "separator");
  EXPECT_EQ(child(root, 2).properties.value(QStringLiteral("toggle-type")).toString(), "checkmark");
  // A checked toggle is reported as toggle-state 1.
  EXPECT_EQ(child(root, 2).properties.value(QStringLiteral("toggle-state")).toInt(), 1);
  const DBusMenuLayoutItem more = child(root, 3);
  EXPECT_EQ(more.properties.value(QStringLiteral("children-display")).toString(), "submenu");
  ASSERT_EQ(more.children.size(), 1);
  // The `false` given to the button shows up as enabled=false on the nested item.
  EXPECT_EQ(child(more, 0).properties.value(QStringLiteral("enabled")), QVariant(false));

  // Depth 1 with a property filter: the submenu comes back without children and with the label
  // alone.
  const DBusMenuLayoutItem shallow = layout(0, 1, {QStringLiteral("label")});
  EXPECT_TRUE(child(shallow, 3).children.isEmpty());
  EXPECT_EQ(child(shallow, 3).properties.keys(), QStringList{QStringLiteral("label")});
  // Asking from the submenu's id returns its subtree, here its single child.
  EXPECT_EQ(layout(more.id, -1).children.size(), 1);
}

TEST_F(QtDBusMenuExporterTest, AnUnknownItemIsAnInvalidArgument) {
  // Id 999 is never handed out by this menu, so both calls must fail the same way.
  for (const auto& [method, arguments] :
       {std::pair{QStringLiteral("GetLayout"), QVariantList{999, -1, QStringList()}},
        std::pair{QStringLiteral("GetProperty"), QVariantList{999, QStringLiteral("label")}}}) {
    SCOPED_TRACE(method.toStdString());
    const QDBusMessage reply = call(method, arguments);
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.InvalidArgs");
  }
}

// The action runs once the panel has its answer, and only while the menu it read is current.
TEST_F(QtDBusMenuExporterTest, ClicksRunTheActionAfterTheReplyUnlessTheMenuChanged) {
  int runs = 0;
  const Menu menu{MenuItem::button("Go", [&] { ++runs; })};
  exporter_->setMenu(menu);
  const int go = child(layout(0, -1), 0).id;

  QDBusArgument events;
  events.beginArray(qMetaTypeId<DBusMenuEvent>());
  for (const DBusMenuEvent& event :
       {DBusMenuEvent{go, QStringLiteral("clicked"), QDBusVariant(QString()), 0},
        DBusMenuEvent{999, QStringLiteral("clicked"), QDBusVariant(QString()), 0}}) {
    events << event;
  }
  events.endArray();
  // The reply lists the ids that matched no item. Here that is 999 alone, while the click on `go`
  // is accepted.
  const QDBusMessage reply = call(QStringLiteral("EventGroup"), {QVariant::fromValue(events)});
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  EXPECT_EQ(qdbus_cast<QList<int>>(reply.arguments().value(0)), QList<int>{999});
  // The action is not run during the call. It runs later from the loop, so it is waited for.
  EXPECT_TRUE(pumpUntil([&] { return runs == 1; }));

  // The timestamp is sent as 0u because the method's last argument is unsigned.
  EXPECT_EQ(call(QStringLiteral("Event"),
                 {go, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u})
                .type(),
            QDBusMessage::ReplyMessage);
  EXPECT_TRUE(pumpUntil([&] { return runs == 2; }));

  // A click the loop has not yet run when the menu is replaced: the item it named is gone.
  // Called directly, as the adaptor does, so that nothing runs the loop in between.
  exporter_->Event(go, QStringLiteral("clicked"), QDBusVariant(QString()), 0);
  // The menu is set again, even with the same content. The existing comment says the clicked item
  // is then gone, so the pending click must not run.
  exporter_->setMenu(menu);
  // The predicate is never true, so this just runs the loop for 100 ms to give a stray action time
  // to run.
  pumpUntil([] { return false; }, 100);
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace mevaro
