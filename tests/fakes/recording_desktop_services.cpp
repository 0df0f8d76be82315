#include "tests/fakes/recording_desktop_services.h"

namespace mervane::test {

void RecordingDesktopServices::openURL(const std::string& url) {
  openedURLs.push_back(url);
  if (browser) browser(url);
}

void RecordingDesktopServices::revealInFileManager(const std::filesystem::path& item) {
  revealedItems.push_back(item);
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
