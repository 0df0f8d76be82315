/*
 * Appends requests to public lists before settling their outcome, and answers dialogs and the
 * permission question from fields the test sets. Failures to open pass through one helper, which
 * reports them at once or queues a closure for the test to call.
 */
#include "tests/fakes/recording_desktop_services.h"

#include <utility>

namespace mervane::test {

void RecordingDesktopServices::openURL(const std::string& url, OpenFailed failed) {
  openedURLs.push_back(url);
  // A set failure takes precedence over the browser, which is then not called.
  if (openFailure) {
    fail(std::move(failed));
    return;
  }
  if (browser) browser(url);
}

void RecordingDesktopServices::revealInFileManager(const std::filesystem::path& item, OpenFailed failed) {
  revealedItems.push_back(item);
  if (openFailure) fail(std::move(failed));
}

void RecordingDesktopServices::fail(OpenFailed failed) {
  if (!failed) return;
  if (holdFailures) {
    // The reason is copied into the closure, so changing or resetting openFailure later does not
    // alter a failure already held.
    heldFailures.push_back([failed = std::move(failed), reason = *openFailure] { failed(reason); });
    return;
  }
  failed(*openFailure);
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
