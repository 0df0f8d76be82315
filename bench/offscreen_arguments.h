#pragma once

#include <vector>

namespace mervane {

// A benchmark program's arguments with "-platform offscreen" after the program's name, for a QApplication
// that measures windows drawn nowhere. Keep it alive as long as the application.
class OffscreenArguments {
 public:
  OffscreenArguments(int argc, char** argv) : arguments_(argv, argv + argc) {
    arguments_.insert(arguments_.begin() + 1, {platform_, offscreen_});
    count_ = static_cast<int>(arguments_.size());
  }
  OffscreenArguments(const OffscreenArguments&) = delete;
  OffscreenArguments& operator=(const OffscreenArguments&) = delete;

  int& count() { return count_; }
  char** values() { return arguments_.data(); }

 private:
  char platform_[10] = "-platform";
  char offscreen_[10] = "offscreen";
  std::vector<char*> arguments_;
  int count_ = 0;
};

}  // namespace mervane
