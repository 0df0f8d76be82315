#pragma once

#include <QDBusConnection>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/model/desktop_services.h"
#include "app/platform/address_opener.h"

namespace mervane {

// The desktop services of a freedesktop session: addresses go to the desktop's handlers, the modal file
// dialogs open over the active window, the file manager is asked over the bus to show an item selected
// (when no file manager answers, the item when it is a folder, else its folder, goes to the desktop's opener
// as an address does, so that an opener that cannot open it is told) and notifications go to the bus's
// notification service, which must be present for them to be allowed; their body is escaped for markup when
// the service shows markup. Bus calls never wait for their answers. Main thread of a QApplication.
class LinuxDesktopServices final : public DesktopServices {
 public:
  // `bus`: where the file manager and the notification service are reached; the session bus by default.
  // `opener`: what addresses, and folders no file manager showed, are handed to.
  explicit LinuxDesktopServices(QDBusConnection bus = QDBusConnection::sessionBus(),
                                AddressOpener opener = AddressOpener());

  void openURL(const std::string& url, OpenFailed failed) override;
  void revealInFileManager(const std::filesystem::path& item, OpenFailed failed) override;
  std::optional<std::filesystem::path> chooseSaveLocation(const SaveDialog& dialog) override;
  std::optional<std::filesystem::path> chooseFileToOpen(const OpenDialog& dialog) override;
  bool notificationsAllowed() override;
  void showNotification(const std::string& title, const std::string& body,
                        const std::string& identifier) override;

 private:
  AddressOpener opener_;
  QDBusConnection bus_;
  // The notification service's number for each identifier's latest notification, which a later one with
  // the same identifier replaces. Shared with the answers still on their way.
  std::shared_ptr<std::map<std::string, uint>> notificationNumbers_;
};

}  // namespace mervane
