#include "tests/fakes/fake_notification_server.h"

#include <utility>

namespace mervane::test {

namespace {

const QString kConnectionName = QStringLiteral("mervane-fake-notification-server");
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

FakeNotificationServer::FakeNotificationServer(QStringList capabilities)
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName)),
      capabilities_(std::move(capabilities)) {
  registered_ = connection_.isConnected() &&
                connection_.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
                connection_.registerService(kService);
}

FakeNotificationServer::~FakeNotificationServer() {
  if (registered_) connection_.unregisterService(kService);
  connection_.unregisterObject(kPath);
  QDBusConnection::disconnectFromBus(kConnectionName);
}

QStringList FakeNotificationServer::GetCapabilities() {
  return capabilities_;
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                    const QString& summary, const QString& body, const QStringList& actions,
                                    const QVariantMap& hints, int expireTimeout) {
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
