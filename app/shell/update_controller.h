#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mervane {

// Checks for new versions of the program. Made once at launch with its checking started; main thread.
class UpdateController {
 public:
  virtual ~UpdateController() = default;
  // Calls `observer` at once with whether a check can start now, and again on every change.
  virtual void observeCanCheck(std::function<void(bool)> observer) = 0;
  // A check the user asked for.
  virtual void checkForUpdates() = 0;
};

using UpdateControllerFactory = std::function<std::unique_ptr<UpdateController>()>;

// The application's controller: none when no update feed is configured or the arguments hold "--demo" or
// "--demo-root" (with or without a folder); otherwise the one `make` creates.
std::unique_ptr<UpdateController> decideUpdateController(bool feedConfigured,
                                                         const std::vector<std::string>& arguments,
                                                         const UpdateControllerFactory& make);

}  // namespace mervane
