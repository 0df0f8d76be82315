// Saves pictures of the Demo main window, drawn offscreen at its first size, into the folder given as the
// only argument: All Songs, the sidebar collapsed, and each menu of the menu bar open. Fails when a picture
// cannot be made or saved. HOME and the XDG folders point at a throw-away folder, so nothing of the user's is
// read.
#include <stdlib.h>

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/shell/mervane_application.h"
#include "app/views/symbol_icon.h"
#include "tests/support/demo_workspace.h"
#include "tests/support/temporary_folder.h"

namespace {

constexpr int kWaitBoundMs = 120000;

bool save(const QPixmap& picture, const std::filesystem::path& file) {
  if (picture.isNull() || !picture.save(QString::fromStdString(file.string()), "PNG")) {
    std::cerr << "window_screenshots: could not save " << file << "\n";
    return false;
  }
  std::cout << "window_screenshots: " << file.string() << "\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mervane;
  if (argc != 2) {
    std::cerr << "usage: mervane_window_screenshots <folder>\n";
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
  std::filesystem::create_directories(folder);
  const test::TemporaryFolder home("mervane-screenshots");
  const std::string root = home.path().string();
  ::setenv("HOME", root.c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
    ::setenv(name, (root + "/" + name).c_str(), 1);
  test::writeDemoWorkspace(home.path() / "Demo");

  QApplication application(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Mervane"));
  QApplication::setApplicationName(QStringLiteral("Mervane"));
  useFallbackIconTheme();
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  MervaneApplication mervane(
      ApplicationSetup{.arguments = {"mervane", "--demo-root", (home.path() / "Demo").string()},
                       .currentFolder = home.path(),
                       .updateFeedConfigured = false,
                       .makeUpdateController = nullptr,
                       .desktopServices = nullptr});
  MainWindow& window = mervane.mainWindow();
  mervane.showMainWindow();
  window.activateWindow();
  if (!QTest::qWaitForWindowActive(&window, kWaitBoundMs) ||
      !QTest::qWaitFor([&] { return mervane.model().isIdle(); }, kWaitBoundMs)) {
    std::cerr << "window_screenshots: the window did not open\n";
    return 1;
  }
  QCoreApplication::sendPostedEvents();

  bool saved = save(window.grab(), folder / "all-songs.png");
  window.setSidebarShown(false);
  QCoreApplication::sendPostedEvents();
  saved = save(window.grab(), folder / "sidebar-collapsed.png") && saved;
  window.setSidebarShown(true);
  QCoreApplication::sendPostedEvents();

  QMenuBar& bar = *window.menuBar();
  for (QAction* top : bar.actions()) {
    QMenu* menu = top->menu();
    bar.setActiveAction(top);
    if (!QTest::qWaitFor([menu] { return menu->isVisible(); }, kWaitBoundMs)) {
      std::cerr << "window_screenshots: the menu " << menu->objectName().toStdString() << " did not open\n";
      return 1;
    }
    QPixmap picture = window.grab();
    {
      QPainter painter(&picture);
      painter.drawPixmap(window.mapFromGlobal(menu->pos()), menu->grab());
    }
    saved = save(picture, folder / ("menu-" + menu->objectName().toStdString() + ".png")) && saved;
    menu->hide();
    QCoreApplication::sendPostedEvents();
  }
  return saved ? 0 : 1;
}
