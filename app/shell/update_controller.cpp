/*
 * Rules out each reason for having no update controller before calling the factory, so a refusal
 * creates nothing.
 */
#include "app/shell/update_controller.h"

#include <algorithm>

namespace mervane {

std::unique_ptr<UpdateController> decideUpdateController(bool feedConfigured,
                                                         const std::vector<std::string>& arguments,
                                                         const UpdateControllerFactory& make) {
  // An empty `make` also gives null, because calling an empty std::function throws.
  if (!feedConfigured || !make) return nullptr;
  // Compares whole arguments, so "--demo=x" does not match "--demo".
  const auto has = [&](const char* text) {
    return std::find(arguments.begin(), arguments.end(), text) != arguments.end();
  };
  if (has("--demo") || has("--demo-root")) return nullptr;
  return make();
}

}  // namespace mervane
