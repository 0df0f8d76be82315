#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/desktop_services.h"

namespace mervane::test {

// Desktop services that record what the model asked for, answer the file dialogs with the paths the test
// chose, fail to open addresses and folders only when told to and allow notifications unless told
// otherwise. Main thread only, like the real ones.
class RecordingDesktopServices final : public DesktopServices {
 public:
  struct Notification {
    std::string title;
    std::string body;
    std::string identifier;
  };

  void openURL(const std::string& url, OpenFailed failed) override;
  void revealInFileManager(const std::filesystem::path& item, OpenFailed failed) override;
  std::optional<std::filesystem::path> chooseSaveLocation(const SaveDialog& dialog) override;
  std::optional<std::filesystem::path> chooseFileToOpen(const OpenDialog& dialog) override;
  bool notificationsAllowed() override;
  void showNotification(const std::string& title, const std::string& body,
                        const std::string& identifier) override;

  // What the model asked for, in order.
  std::vector<std::string> openedURLs;
  std::vector<std::filesystem::path> revealedItems;
  std::vector<SaveDialog> saveDialogs;
  std::vector<OpenDialog> openDialogs;
  std::vector<Notification> notifications;

  // The answers: the dialogs' chosen paths (none: cancelled) and the notification permission.
  std::optional<std::filesystem::path> saveLocation;
  std::optional<std::filesystem::path> fileToOpen;
  bool allowNotifications = true;
  // When set, every address opened and folder shown fails with this reason (after being recorded).
  std::optional<std::string> openFailure;
  // When set, those failures are not told at once but kept here, in order, for the test to tell when it
  // chooses (as the desktop may tell them later from the event loop).
  bool holdFailures = false;
  std::vector<std::function<void()>> heldFailures;
  // Plays the browser for each address opened, after it is recorded (a sign-in test hands it a fake
  // browser's opener, which visits the page and calls the loopback redirect); none: addresses are only
  // recorded.
  std::function<void(const std::string& url)> browser;

  // From now on addresses open in `opener` (a fake browser's), or, when it is empty, fail as they do where
  // no web browser can be started.
  void useBrowser(std::function<void(const std::string& url)> opener) {
    browser = std::move(opener);
    if (browser) {
      openFailure.reset();
    } else {
      openFailure = "no web browser could be started";
    }
  }

 private:
  // Tells `failed` the open failure, or keeps it while failures are held.
  void fail(OpenFailed failed);
};

}  // namespace mervane::test
