#include "app/platform/linux_desktop_services.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <utility>

#include "app/platform/file_dialogs.h"

namespace mervane {

namespace {

const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

QString qText(const std::string& text) {
  return QString::fromStdString(text);
}

void openContainingFolder(const std::filesystem::path& item) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(qText(item.parent_path().string())));
}

// Runs `done` with the answer once it has come, on this thread.
template <class Done>
void whenAnswered(const QDBusPendingCall& call, Done done) {
  auto* watcher = new QDBusPendingCallWatcher(call);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [done = std::move(done)](QDBusPendingCallWatcher* answered) {
                     done(*answered);
                     answered->deleteLater();
                   });
}

}  // namespace

LinuxDesktopServices::LinuxDesktopServices(QDBusConnection bus)
    : bus_(std::move(bus)), notificationNumbers_(std::make_shared<std::map<std::string, uint>>()) {}

void LinuxDesktopServices::openURL(const std::string& url) {
  opener_.open(url);
}

void LinuxDesktopServices::revealInFileManager(const std::filesystem::path& item) {
  if (!bus_.isConnected()) {
    openContainingFolder(item);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath,
                                                     kFileManagerService, QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(qText(item.string())).toString(QUrl::FullyEncoded)} << QString();
  // The file manager may first have to be started by the bus, so its answer is not waited for.
  whenAnswered(bus_.asyncCall(call), [item](const QDBusPendingCallWatcher& answer) {
    if (answer.isError()) openContainingFolder(item);
  });
}

std::optional<std::filesystem::path> LinuxDesktopServices::chooseSaveLocation(const SaveDialog& dialog) {
  return FileDialogs(QApplication::activeWindow()).chooseSaveLocation(dialog);
}

std::optional<std::filesystem::path> LinuxDesktopServices::chooseFileToOpen(const OpenDialog& dialog) {
  return FileDialogs(QApplication::activeWindow()).chooseFileToOpen(dialog);
}

bool LinuxDesktopServices::notificationsAllowed() {
  if (!bus_.isConnected() || bus_.interface() == nullptr) return false;
  QDBusConnectionInterface& names = *bus_.interface();
  return names.isServiceRegistered(kNotificationsService).value() ||
         names.activatableServiceNames().value().contains(kNotificationsService);
}

void LinuxDesktopServices::showNotification(const std::string& title, const std::string& body,
                                            const std::string& identifier) {
  if (!bus_.isConnected()) return;
  const auto known = notificationNumbers_->find(identifier);
  const uint replaces = known == notificationNumbers_->end() ? 0 : known->second;
  QDBusMessage call = QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath,
                                                     kNotificationsService, QStringLiteral("Notify"));
  call << QStringLiteral("Mervane") << replaces << QString() << qText(title) << qText(body) << QStringList()
       << QVariantMap() << -1;
  whenAnswered(bus_.asyncCall(call),
               [numbers = notificationNumbers_, identifier](const QDBusPendingCallWatcher& answer) {
                 const QDBusPendingReply<uint> reply = answer;
                 if (reply.isValid()) (*numbers)[identifier] = reply.value();
               });
}

}  // namespace mervane
