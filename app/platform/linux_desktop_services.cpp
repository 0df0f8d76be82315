#include "app/platform/linux_desktop_services.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <system_error>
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

// The text with the three characters that markup gives a meaning to written as entities.
QString escapedForMarkup(QString text) {
  text.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
  text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
  text.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
  return text;
}

// In place of a file manager that selects the item: a folder is opened itself, since its contents are what
// the user asked to see, and a file's own folder is opened. It goes to the desktop's opener program as an
// address does, so that an opener that starts and then cannot open the folder is told as well as one that
// cannot be started.
void openFolderShowing(const AddressOpener& opener, const std::filesystem::path& item,
                       const DesktopServices::OpenFailed& failed) {
  std::error_code unreadable;
  const std::filesystem::path folder =
      std::filesystem::is_directory(item, unreadable) ? item : item.parent_path();
  opener.open(QUrl::fromLocalFile(qText(folder.string())).toEncoded().toStdString(), failed);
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

LinuxDesktopServices::LinuxDesktopServices(QDBusConnection bus, AddressOpener opener)
    : opener_(std::move(opener)),
      bus_(std::move(bus)),
      notificationNumbers_(std::make_shared<std::map<std::string, uint>>()) {}

void LinuxDesktopServices::openURL(const std::string& url, OpenFailed failed) {
  opener_.open(url, std::move(failed));
}

void LinuxDesktopServices::revealInFileManager(const std::filesystem::path& item, OpenFailed failed) {
  if (!bus_.isConnected()) {
    openFolderShowing(opener_, item, failed);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath,
                                                     kFileManagerService, QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(qText(item.string())).toString(QUrl::FullyEncoded)} << QString();
  // The file manager may first have to be started by the bus, so its answer is not waited for.
  whenAnswered(bus_.asyncCall(call),
               [opener = opener_, item, failed = std::move(failed)](const QDBusPendingCallWatcher& answer) {
                 if (answer.isError()) openFolderShowing(opener, item, failed);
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
  // The body is shown as markup by a service that lists "body-markup", so text from the library (a "&" or
  // "<" in a name) is escaped for it first; a service that cannot say sees the text as it is.
  const QDBusMessage ask = QDBusMessage::createMethodCall(
      kNotificationsService, kNotificationsPath, kNotificationsService, QStringLiteral("GetCapabilities"));
  whenAnswered(bus_.asyncCall(ask), [bus = bus_, numbers = notificationNumbers_, title = qText(title),
                                     body = qText(body), identifier](const QDBusPendingCallWatcher& answer) {
    const QDBusPendingReply<QStringList> capabilities = answer;
    const bool markup =
        capabilities.isValid() && capabilities.value().contains(QStringLiteral("body-markup"));
    // Read once the capabilities are in, so that the answer to an earlier notice has had its chance to come.
    const auto known = numbers->find(identifier);
    const uint replaces = known == numbers->end() ? 0 : known->second;
    QDBusMessage call = QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath,
                                                       kNotificationsService, QStringLiteral("Notify"));
    call << QStringLiteral("Mervane") << replaces << QString() << title
         << (markup ? escapedForMarkup(body) : body) << QStringList() << QVariantMap() << -1;
    whenAnswered(bus.asyncCall(call), [numbers, identifier](const QDBusPendingCallWatcher& notified) {
      const QDBusPendingReply<uint> reply = notified;
      if (reply.isValid()) (*numbers)[identifier] = reply.value();
    });
  });
}

}  // namespace mervane
