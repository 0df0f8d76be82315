#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace mervane::test {

// Gives the offscreen platform one screen of the given size (by default a common desktop's, 1920 × 1080) in
// place of its own small default, so that windows and sheets open as they do on a desktop. Without frame
// margins, a window's frame is its content, as a picture of the whole screen shows it. It writes the
// platform's configuration file into `folder` and names it in QT_QPA_PLATFORM; call it before the
// QApplication exists. Any other platform keeps its real screens.
inline void useDesktopSizedOffscreenScreen(const std::filesystem::path& folder, int width = 1920,
                                           int height = 1080, bool windowFrameMargins = true) {
  const char* platform = ::getenv("QT_QPA_PLATFORM");
  if (platform == nullptr || std::string(platform) != "offscreen") return;
  const std::filesystem::path file = folder / "offscreen-screen.json";
  std::ofstream(file) << "{\"windowFrameMargins\": " << (windowFrameMargins ? "true" : "false")
                      << R"(, "screens": [{"name": "offscreen", "x": 0, "y": 0, "width": )" << width
                      << R"(, "height": )" << height
                      << R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
  const std::string setting = "offscreen:configfile=" + file.string();
  ::setenv("QT_QPA_PLATFORM", setting.c_str(), 1);
}

}  // namespace mervane::test
