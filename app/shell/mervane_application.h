#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/sheets/settings/settings_view.h"
#include "app/shell/launch_options.h"
#include "app/shell/main_window.h"
#include "app/shell/menu_commands.h"
#include "app/shell/update_controller.h"
#include "app/views/wheel_guard.h"

namespace mervane {

// What the windowed application is started from.
struct ApplicationSetup {
  // The process arguments, the program path included.
  std::vector<std::string> arguments;
  // Where a relative Demo folder is resolved.
  std::filesystem::path currentFolder;
  // Whether this build names an update feed; this build names none.
  bool updateFeedConfigured = false;
  UpdateControllerFactory makeUpdateController;
  // What the model asks the desktop for; none: the session's own (LinuxDesktopServices).
  std::shared_ptr<DesktopServices> desktopServices;
  // The model's clock; none: the system's.
  std::function<Date()> clock = nullptr;
  // Changes the model's options last, before the model is made (tests point playback at their fakes).
  std::function<void(AppModelOptions&)> adjustModelOptions = nullptr;
};

// The windowed application: the mode chosen once from the arguments, the one app model, the navigator
// (made on first use), the single main window with its menus and the single settings window, and the update
// controller. While it exists, no drop-down or number box of the application takes a wheel it has not been
// given the focus for (WheelGuard).
// The stored "appearance" ("dark", "light", anything else: the system's) sets the style and palette of the
// whole application, so every window it opens follows it; the application is back in the system's look once
// this object is gone. One at a time per process. Needs a QApplication; main thread.
class MervaneApplication final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMainWindowWidth = 1220;
  static constexpr int kMainWindowHeight = 780;

  explicit MervaneApplication(ApplicationSetup setup, QObject* parent = nullptr);
  ~MervaneApplication() override;

  const LaunchOptions& launchOptions() const { return launchOptions_; }
  AppModel& model() { return *model_; }
  Navigator& navigator();
  // None when updates are off; then the menu has no "Check for Updates…" item.
  UpdateController* updateController() const { return updateController_.get(); }

  MainWindow& mainWindow() { return *mainWindow_; }
  MenuCommands& menuCommands() { return *menuCommands_; }
  // The version of this build, from the project's version.
  static const char* version();

  // A window of its own whose content is the settings view, at the view's fixed size, with the program's
  // icon; Escape closes it.
  QWidget& settingsWindow() { return *settingsWindow_; }
  SettingsView& settingsView() { return *settingsView_; }
  // Shows the main window, at its default size the first time.
  void showMainWindow();
  // Shows the settings window, raised; one that was closed opens centred over the main window.
  void showSettingsWindow();
  // Opens "About Mervane" over the main window (window-modal): the name, the version of this build and what
  // the program does, with one "OK"; raises the one open instead of opening another.
  void showAbout();
  // The About box while it is open, else null.
  QMessageBox* aboutBox() const { return aboutBox_; }

  // Puts the style and palette of the stored "appearance" on the application: "dark" and "light" the
  // program's own (and its own file dialogs rather than the desktop's), anything else the system's.
  void applyAppearance();

 private:
  void buildMenus();
  void followSystemAppearance();

  // First, so that it is in force before any window is made.
  WheelGuard wheelGuard_;
  ApplicationSetup setup_;
  LaunchOptions launchOptions_;
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<Navigator> navigator_;
  std::unique_ptr<UpdateController> updateController_;
  std::unique_ptr<MainWindow> mainWindow_;
  // Goes before the window, so that no change of focus while the window closes reaches the menus.
  std::unique_ptr<MenuCommands> menuCommands_;
  std::unique_ptr<QWidget> settingsWindow_;
  SettingsView* settingsView_ = nullptr;
  QPointer<QMessageBox> aboutBox_;
  bool mainWindowShown_ = false;
};

}  // namespace mervane
