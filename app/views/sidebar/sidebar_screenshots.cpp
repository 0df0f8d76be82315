// Saves pictures of the sidebar into the folder given as the only argument: the Demo window's sidebar as it
// opens and after the smart playlist presets were added, the sidebar of a fresh normal workspace, and the
// Demo window with a playlist's context menu and its export submenu open. Drawn offscreen at a fixed size.
// Fails when a picture cannot be made or saved. HOME and the XDG folders point at a throw-away folder, so
// nothing of the user's is read.
#include <QCoreApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <string>

#include "app/views/sidebar/sidebar_list.h"
#include "app/views/sidebar/sidebar_view.h"
#include "tests/screenshots/screenshot_program.h"

MERVANE_SCREENSHOT_PROGRAM(sidebar_screenshots) {
  using namespace mervane;
  constexpr int kWaitBoundMs = test::ScreenshotProgram::kWaitBoundMs;
  test::ScreenshotProgram program("sidebar_screenshots", argc, argv);
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow(QSize(1220, 780))) return 1;
  MervaneApplication& mervane = program.mervane();
  MainWindow& window = program.window();
  AppModel& model = mervane.model();
  auto* list = window.findChild<SidebarList*>();
  if (!list || model.index().sortedPlaylists().empty()) {
    return program.fail("the Demo sidebar or its playlists are missing");
  }
  const auto settle = &test::ScreenshotProgram::settle;
  settle();
  bool saved = program.save(window.sidebarColumn().grab(), "demo.png");

  model.addSmartPlaylistPresets();
  settle();
  saved = program.save(window.sidebarColumn().grab(), "demo-with-presets.png") && saved;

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
    return program.fail("the playlist menu did not open");
  }
  menu.setActiveAction(exportItem);
  QMenu& submenu = *exportItem->menu();
  submenu.popup(menu.mapToGlobal(menu.actionGeometry(exportItem).topRight()));
  if (!QTest::qWaitFor([&submenu] { return submenu.isVisible(); }, kWaitBoundMs)) {
    return program.fail("the export submenu did not open");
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
  saved = program.save(picture, "playlist-menu.png") && saved;

  // A normal workspace that was never opened: no Master, no backup, no playlists.
  AppModel fresh;
  Navigator freshUI;
  SidebarView freshSidebar(fresh, freshUI);
  freshSidebar.resize(244, 700);
  freshSidebar.show();
  if (!QTest::qWaitForWindowExposed(&freshSidebar, kWaitBoundMs)) return 1;
  settle();
  saved = program.save(freshSidebar.grab(), "fresh-workspace.png") && saved;
  return saved ? 0 : 1;
}
