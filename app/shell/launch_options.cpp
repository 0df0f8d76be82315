/*
 * Derives the mode, the folder and the window's identifier from the argument list in one pass over
 * its switches, without touching the disk.
 */
#include "app/shell/launch_options.h"

#include <algorithm>

namespace mervane {

LaunchOptions LaunchOptions::parse(const std::vector<std::string>& arguments,
                                   const std::filesystem::path& currentFolder) {
  LaunchOptions options;
  const auto rootSwitch = std::find(arguments.begin(), arguments.end(), "--demo-root");
  if (rootSwitch != arguments.end() && std::next(rootSwitch) != arguments.end()) {
    const std::filesystem::path folder(*std::next(rootSwitch));
    // Worked out by text alone, so the folder need not exist: "a/../b" under "/home" becomes
    // "/home/b".
    options.demoRoot = (folder.is_absolute() ? folder : currentFolder / folder).lexically_normal();
  }
  const bool demoSwitch = std::find(arguments.begin(), arguments.end(), "--demo") != arguments.end();
  options.demo = options.demoRoot.has_value() || demoSwitch;
  options.windowID = options.demo ? "demo" : "main";
  return options;
}

}  // namespace mervane
