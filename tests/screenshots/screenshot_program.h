#pragma once

#include <QApplication>
#include <QPixmap>
#include <QSize>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/desktop_services.h"
#include "app/shell/mervane_application.h"
#include "tests/support/playback_fakes.h"
#include "tests/support/temporary_folder.h"

namespace mervane::test {

// What a screenshot program starts from.
struct ScreenshotSetup {
  // The size of the one screen of the offscreen platform, which the windows open on.
  QSize screen{1920, 1080};
  // The Demo workspace was imported from a Music app that holds its songs under persistent ids, one of
  // them twice: the Duplicates page offers to remove the copy from Apple Music.
  bool musicAppDuplicates = false;
  // What the model asks the desktop for (its file dialogs among them); none: such operations do nothing.
  std::shared_ptr<DesktopServices> desktopServices{};
};

// The common frame of the programs that save pictures of the Demo window: reads the output folder (the only
// argument), points HOME and the XDG folders at a throw-away folder holding a Demo workspace, so nothing of
// the user's is read, and runs the Demo program offscreen (on a screen of the setup's size) in US English
// with the fallback icon theme.
class ScreenshotProgram {
 public:
  static constexpr int kWaitBoundMs = 120000;
  // How many rounds of posted events settle() delivers.
  static constexpr int kSettleRounds = 8;

  // `name` prefixes every line the program prints. The model's playback goes through what
  // `adjustModelOptions` sets (by default it reaches no service and makes no sound).
  ScreenshotProgram(std::string name, int& argc, char** argv, ScreenshotSetup setup = {},
                    std::function<void(AppModelOptions&)> adjustModelOptions = &keepPlaybackOffline);
  ~ScreenshotProgram();
  ScreenshotProgram(const ScreenshotProgram&) = delete;
  ScreenshotProgram& operator=(const ScreenshotProgram&) = delete;

  // False (after printing the usage) when the program was not given exactly one folder.
  bool argumentsValid() const { return argumentsValid_; }

  // Shows the Demo main window, at `size` when given, and waits until it is active and the model is idle.
  // False, after printing why, when it does not get there.
  bool showDemoWindow(std::optional<QSize> size = std::nullopt);

  MervaneApplication& mervane() { return *mervane_; }
  MainWindow& window() { return mervane_->mainWindow(); }
  const std::filesystem::path& folder() const { return folder_; }

  // Saves the picture as `fileName` in the output folder and prints its path; false, after printing, when
  // the picture is empty or cannot be saved.
  bool save(const QPixmap& picture, const std::string& fileName) const;
  // Prints "<name>: <message>" to the error stream and returns 1, the program's failure exit code.
  int fail(const std::string& message) const;
  // A picture of the window with a popup (an open menu) drawn over it where the popup shows.
  static QPixmap withPopup(QWidget& window, QWidget& popup);
  // A picture of the window with a sheet or dialog (laid out at its size first) drawn over it, centred
  // `top` pixels below its top edge and framed by a hairline.
  static QPixmap withSheet(QWidget& window, QWidget& sheet, int top = 40);
  // The same without laying the sheet out or delivering any event first: for a picture taken while the
  // program reacts to a change, before later events move the sheet on.
  static QPixmap withSheetAsItIs(QWidget& window, QWidget& sheet, int top = 40);
  // A picture of the whole screen as a user sees it: the desktop, then each window (top-level widget) where
  // it is, in the order given, every one after the first framed by a hairline; what lies outside the screen
  // is cut off.
  static QPixmap screenPicture(const std::vector<QWidget*>& windows);
  // Delivers the events posted so far, so what was changed is laid out before a picture is taken.
  static void settle();

 private:
  std::string name_;
  bool argumentsValid_ = false;
  std::filesystem::path folder_;
  TemporaryFolder home_;
  std::unique_ptr<QApplication> application_;
  std::unique_ptr<MervaneApplication> mervane_;
};

// The screenshot programs share one executable, `mervane_screenshots <program> <folder>`, so their common
// code is compiled and linked once. Each program's file defines its body with
// MERVANE_SCREENSHOT_PROGRAM(<file name>) { ... }, a function of argc and argv as main would be, which sees
// the helpers of the file's own `namespace MERVANE_TEST_FILE_ID`.
using ScreenshotMain = int (*)(int& argc, char** argv);
// Records a program under its name; true, so that a namespace-scope constant can hold the call.
bool registerScreenshotProgram(const char* name, ScreenshotMain run);
// Runs the program of that name with the arguments after it (`argv[0]` becomes its name); 2, after printing
// the names there are, when no program has that name.
int runScreenshotProgram(int argc, char** argv);

}  // namespace mervane::test

#define MERVANE_SCREENSHOT_PROGRAM(name)                                  \
  namespace MERVANE_TEST_FILE_ID {                                        \
  int screenshotMain(int& argc, char** argv);                             \
  [[maybe_unused]] const bool screenshotRegistered =                      \
      ::mervane::test::registerScreenshotProgram(#name, &screenshotMain); \
  }                                                                       \
  int MERVANE_TEST_FILE_ID::screenshotMain([[maybe_unused]] int& argc, [[maybe_unused]] char** argv)
