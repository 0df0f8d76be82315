// Saves pictures of the sidebar into the folder given as the only argument: the Demo window's sidebar as it
// opens and after the smart playlist presets were added, the sidebar of a fresh normal workspace, and the
// Demo window with a playlist's context menu and its export submenu open. Drawn offscreen at a fixed size.
// Fails when a picture cannot be made or saved. HOME and the XDG folders point at a throw-away folder, so
// nothing of the user's is read.
#include <stdlib.h>

#include <QApplication>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/shell/mervane_application.h"
#include "app/views/sidebar/sidebar_list.h"
#include "app/views/sidebar/sidebar_view.h"
#include "app/views/symbol_icon.h"
#include "tests/support/demo_workspace.h"
#include "tests/support/temporary_folder.h"

namespace {

constexpr int kWaitBoundMs = 120000;

bool save(const QPixmap& picture, const std::filesystem::path& file) {
  if (picture.isNull() || !picture.save(QString::fromStdString(file.string()), "PNG")) {
    std::cerr << "sidebar_screenshots: could not save " << file << "\n";
    return false;
  }
  std::cout << "sidebar_screenshots: " << file.string() << "\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mervane;
  if (argc != 2) {
    std::cerr << "usage: mervane_sidebar_screenshots <folder>\n";
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
  std::filesystem::create_directories(folder);
  const test::TemporaryFolder home("mervane-sidebar-screenshots");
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
  window.resize(1220, 780);
  window.activateWindow();
  if (!QTest::qWaitForWindowActive(&window, kWaitBoundMs) ||
      !QTest::qWaitFor([&] { return mervane.model().isIdle(); }, kWaitBoundMs)) {
    std::cerr << "sidebar_screenshots: the window did not open\n";
    return 1;
  }
  AppModel& model = mervane.model();
  auto* list = window.findChild<SidebarList*>();
  if (!list || model.index().sortedPlaylists().empty()) {
    std::cerr << "sidebar_screenshots: the Demo sidebar or its playlists are missing\n";
    return 1;
  }
  const auto settle = [] { QCoreApplication::sendPostedEvents(); };
  settle();
  bool saved = save(window.sidebarColumn().grab(), folder / "demo.png");

  model.addSmartPlaylistPresets();
  settle();
  saved = save(window.sidebarColumn().grab(), folder / "demo-with-presets.png") && saved;

  // The first playlist's menu with its export submenu open, drawn over the window where they would open.
  const int row = list->lines().rowOf(Route::playlist(model.index().sortedPlaylists().front()->id));
  QMenu menu(&window);
  list->populateMenu(menu, row);
  menu.popup(list->viewport()->mapToGlobal(list->visualRect(list->lines().index(row)).center()));
  QAction* exportItem = nullptr;
  for (QAction* action : menu.actions()) {
    if (action->menu()) exportItem = action;
  }
  if (!exportItem || !QTest::qWaitFor([&menu] { return menu.isVisible(); }, kWaitBoundMs)) {
    std::cerr << "sidebar_screenshots: the playlist menu did not open\n";
    return 1;
  }
  menu.setActiveAction(exportItem);
  QMenu& submenu = *exportItem->menu();
  submenu.popup(menu.mapToGlobal(menu.actionGeometry(exportItem).topRight()));
  if (!QTest::qWaitFor([&submenu] { return submenu.isVisible(); }, kWaitBoundMs)) {
    std::cerr << "sidebar_screenshots: the export submenu did not open\n";
    return 1;
  }
  QPixmap picture = window.grab();
  {
    QPainter painter(&picture);
    painter.drawPixmap(window.mapFromGlobal(menu.pos()), menu.grab());
    painter.drawPixmap(window.mapFromGlobal(submenu.pos()), submenu.grab());
  }
  submenu.hide();
  menu.hide();
  settle();
  saved = save(picture, folder / "playlist-menu.png") && saved;

  // A normal workspace that was never opened: no Master, no backup, no playlists.
  AppModel fresh;
  Navigator freshUI;
  SidebarView freshSidebar(fresh, freshUI);
  freshSidebar.resize(244, 700);
  freshSidebar.show();
  if (!QTest::qWaitForWindowExposed(&freshSidebar, kWaitBoundMs)) return 1;
  settle();
  saved = save(freshSidebar.grab(), folder / "fresh-workspace.png") && saved;
  return saved ? 0 : 1;
}
