/*
 * Plays the desktop notification service on the session bus and keeps a list of the notices sent
 * to it. The constructor connects, exports this object's slots and then claims the service name;
 * the destructor undoes this in reverse. Bus clients reach the slots by their C++ names, so
 * renaming one or changing its parameters changes the interface they see.
 */
#include "tests/fakes/fake_notification_server.h"

#include <utility>

namespace mervane::test {

namespace {

const QString kNotificationsConnection = QStringLiteral("mervane-fake-notification-server");
const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

FakeNotificationServer::FakeNotificationServer(QStringList capabilities)
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kNotificationsConnection)),
      capabilities_(std::move(capabilities)) {
  // The object is exported before the name is claimed, so a client that sees the name finds the
  // object there. A failed step skips the ones after it.
  registered_ = connection_.isConnected() &&
                connection_.registerObject(kNotificationsPath, this, QDBusConnection::ExportAllSlots) &&
                connection_.registerService(kNotificationsService);
}

FakeNotificationServer::~FakeNotificationServer() {
  if (registered_) connection_.unregisterService(kNotificationsService);
  connection_.unregisterObject(kNotificationsPath);
  QDBusConnection::disconnectFromBus(kNotificationsConnection);
}

QStringList FakeNotificationServer::GetCapabilities() {
  return capabilities_;
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                    const QString& summary, const QString& body, const QStringList& actions,
                                    const QVariantMap& hints, int expireTimeout) {
  // Two new notices get 1 and 2; one that replaces 1 gets 1 again, and the next new one gets 3. A
  // replacement is appended to notices_ as well, leaving the earlier entry in place.
  const uint id = replacesId != 0 ? replacesId : ++lastID_;
  notices_.push_back(Notice{.appName = appName,
                            .replacesID = replacesId,
                            .appIcon = appIcon,
                            .summary = summary,
                            .body = body,
                            .actions = actions,
                            .hints = hints,
                            .expireTimeout = expireTimeout,
                            .id = id});
  return id;
}

void FakeNotificationServer::CloseNotification(uint id) {
  Q_UNUSED(id);
}

}  // namespace mervane::test
