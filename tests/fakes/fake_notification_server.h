#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace mervane::test {

// Stands in for the desktop's notification service: takes the name "org.freedesktop.Notifications" on the
// session bus over a connection of its own, lists the capabilities it was given and records every Notify
// call. A notice that replaces one keeps its number; any other gets the next one, from 1. Main thread; the
// calls arrive through its event loop.
class FakeNotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Notice {
    QString appName;
    uint replacesID = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
    // The number the server answered with.
    uint id = 0;
  };

  explicit FakeNotificationServer(QStringList capabilities = {QStringLiteral("body")});
  // Gives the name up and closes its connection.
  ~FakeNotificationServer() override;
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  // Whether the name is ours: false without a session bus or when another program holds the name.
  bool registered() const { return registered_; }
  // The Notify calls in the order they came.
  const std::vector<Notice>& notices() const { return notices_; }
  // The connection the server answers on.
  QDBusConnection& connection() { return connection_; }

 public Q_SLOTS:
  QStringList GetCapabilities();
  uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
  void CloseNotification(uint id);

 private:
  QDBusConnection connection_;
  QStringList capabilities_;
  bool registered_ = false;
  std::vector<Notice> notices_;
  uint lastID_ = 0;
};

}  // namespace mervane::test
