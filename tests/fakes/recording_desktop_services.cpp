#include "tests/fakes/recording_desktop_services.h"

namespace mervane::test {

void RecordingDesktopServices::openURL(const std::string& url, OpenFailed failed) {
  openedURLs.push_back(url);
  if (openFailure) {
    if (failed) failed(*openFailure);
    return;
  }
  if (browser) browser(url);
}

void RecordingDesktopServices::revealInFileManager(const std::filesystem::path& item, OpenFailed failed) {
  revealedItems.push_back(item);
  if (openFailure && failed) failed(*openFailure);
}

std::optional<std::filesystem::path> RecordingDesktopServices::chooseSaveLocation(const SaveDialog& dialog) {
  saveDialogs.push_back(dialog);
  return saveLocation;
}

std::optional<std::filesystem::path> RecordingDesktopServices::chooseFileToOpen(const OpenDialog& dialog) {
  openDialogs.push_back(dialog);
  return fileToOpen;
}

bool RecordingDesktopServices::notificationsAllowed() {
  return allowNotifications;
}

void RecordingDesktopServices::showNotification(const std::string& title, const std::string& body,
                                                const std::string& identifier) {
  notifications.push_back({title, body, identifier});
}

}  // namespace mervane::test
