#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mervane {

// The desktop's services that the model asks for: the default browser, the file manager, the modal file
// dialogs and local notifications. Main thread only; none of them throws to its caller.
class DesktopServices {
 public:
  virtual ~DesktopServices();

  // Told why the desktop could not open an address or show a folder, in words for the user without a
  // closing full stop ("no web browser could be started"). Called at most once, on the main thread, either
  // before the request returns or later from the event loop.
  using OpenFailed = std::function<void(const std::string& reason)>;

  // Opens the address with the desktop's handler for it (the default browser for web pages). `failed`
  // (may be empty) hears when no handler could be started.
  virtual void openURL(const std::string& url, OpenFailed failed) = 0;

  // Shows the item's folder in the file manager with the item selected. `failed` (may be empty) hears when
  // neither a file manager nor the desktop's handler of folders could be started.
  virtual void revealInFileManager(const std::filesystem::path& item, OpenFailed failed) = 0;

  struct SaveDialog {
    std::vector<std::string> allowedExtensions;  // empty: any file
    std::string suggestedName;
    // What the file is ("M3U8 playlist"), named in the dialog's first filter with the allowed extensions,
    // else the suggested name's; empty: no filter of its own.
    std::string fileType = {};
  };
  // Asks where to save; nothing when the user cancels.
  virtual std::optional<std::filesystem::path> chooseSaveLocation(const SaveDialog& dialog) = 0;

  struct OpenDialog {
    std::vector<std::string> allowedExtensions;  // in the order offered
    std::string prompt;
    std::string message;
  };
  // Asks for one existing file (never a folder); nothing when the user cancels.
  virtual std::optional<std::filesystem::path> chooseFileToOpen(const OpenDialog& dialog) = 0;

  // Whether the user lets the program show notifications; the program never asks for it.
  virtual bool notificationsAllowed() = 0;
  // Shows a notification now; a later one with the same identifier replaces it.
  virtual void showNotification(const std::string& title, const std::string& body,
                                const std::string& identifier) = 0;

 protected:
  DesktopServices() = default;
  DesktopServices(const DesktopServices&) = default;
  DesktopServices& operator=(const DesktopServices&) = default;
};

}  // namespace mervane
