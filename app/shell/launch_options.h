#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mervane {

// The mode of the windowed application, fixed at start from the argument list: Demo mode with "--demo" or
// with a folder after "--demo-root" (whatever that argument looks like, made absolute against
// `currentFolder`); "--demo-root" as the last argument gives no folder.
struct LaunchOptions {
  bool demo = false;
  std::optional<std::filesystem::path> demoRoot;
  // "demo" in Demo mode, "main" otherwise.
  std::string windowID = "main";

  static LaunchOptions parse(const std::vector<std::string>& arguments,
                             const std::filesystem::path& currentFolder);
};

}  // namespace mervane
