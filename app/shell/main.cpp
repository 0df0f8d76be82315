/*
 * Turns the argument list into either a command-line job or the window. A job takes over the
 * process inside runAsync and does not come back; otherwise the Qt application and the main window
 * are set up, and the event loop's result becomes the exit status.
 */
#include <QApplication>
#include <QIcon>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/shell/launcher.h"
#include "app/shell/mervane_application.h"
#include "app/views/symbol_icon.h"
#include "core/model/vault.h"

int main(int argc, char** argv) {
  using namespace mervane;
  // Copied first, because QApplication removes the options it knows from argc and argv.
  const std::vector<std::string> arguments(argv, argv + argc);
  // Chosen before any QApplication exists, so that the jobs need no display.
  switch (chooseLaunch(arguments)) {
    case LaunchChoice::inspectAppleMusic:
      // Needs no break: runAsync is [[noreturn]], so control cannot fall into the next case.
      runAsync([] { inspectAppleMusic(musicAppSnapshotSource(), std::cout); });
    case LaunchChoice::backupAppleMusic:
      // The root is worked out inside the job, so a failure there is reported too.
      runAsync([] { backupAppleMusic(Vault::defaultRoot(false), musicAppSnapshotSource(), std::cout); });
    case LaunchChoice::window:
      break;
  }
  QApplication application(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Mervane"));
  QApplication::setApplicationName(QStringLiteral("Mervane"));
  useFallbackIconTheme();
  // Declared after `application`, so it is destroyed before it.
  MervaneApplication mervane(ApplicationSetup{.arguments = arguments,
                                              .currentFolder = std::filesystem::current_path(),
                                              .updateFeedConfigured = false,
                                              .makeUpdateController = nullptr,
                                              .desktopServices = nullptr,
                                              .clock = nullptr,
                                              .adjustModelOptions = nullptr});
  mervane.showMainWindow();
  return QApplication::exec();
}
