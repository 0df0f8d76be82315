// Saves pictures of the Demo main window, drawn offscreen at its first size, into the folder given as the
// only argument: All Songs and the sidebar collapsed (in the system's theme, then in the dark and the light
// one, with a search without results and a playlist of a very long name in each), each menu of the menu bar
// open, and the long status of a drift check that found all six services behind the library. Fails when a
// picture cannot be made or saved. HOME and the XDG folders point at a throw-away folder, so nothing of the
// user's is read.
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTest>
#include <string>

#include "tests/screenshots/screenshot_program.h"

namespace MERVANE_TEST_FILE_ID {

// The library as the window shows it, with no revision written.
void showLibrary(mervane::AppModel& model, const mervane::MusicLibrary& library) {
  mervane::AppState state = model.state();
  state.library = library;
  model.setState(std::move(state));
  model.rebuildIndex();
}

}  // namespace MERVANE_TEST_FILE_ID

MERVANE_SCREENSHOT_PROGRAM(window_screenshots) {
  using namespace mervane;
  test::ScreenshotProgram program("window_screenshots", argc, argv);
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow()) return 1;
  MainWindow& window = program.window();

  bool saved = program.save(window.grab(), "all-songs.png");
  window.setSidebarShown(false);
  program.settle();
  saved = program.save(window.grab(), "sidebar-collapsed.png") && saved;
  window.setSidebarShown(true);
  program.settle();

  // The same in the dark and then the light theme, each chosen while the program runs; in each, a song
  // playing and a search without results too.
  AppModel& model = program.mervane().model();
  Navigator& ui = program.mervane().navigator();
  for (const char* appearance : {"dark", "light"}) {
    const std::string theme = appearance;
    QSettings().setValue(QStringLiteral("appearance"), QString::fromLatin1(appearance));
    program.mervane().applyAppearance();
    program.settle();
    saved = program.save(window.grab(), "all-songs-" + theme + ".png") && saved;
    window.setSidebarShown(false);
    program.settle();
    saved = program.save(window.grab(), "sidebar-collapsed-" + theme + ".png") && saved;
    window.setSidebarShown(true);
    ui.navigate(Route::favorites());
    ui.setQuery("no song is called this");
    program.settle();
    saved = program.save(window.grab(), "no-results-" + theme + ".png") && saved;
    ui.setQuery("");
    // A playlist of a 10,000-character name: its title ends in "…" where its room ends.
    const MusicLibrary before = model.state().library;
    MusicLibrary renamed = before;
    std::string name;
    while (name.size() < 10000)
      name += "hotel ";
    renamed.playlists.front().name = name.substr(0, 10000);
    MERVANE_TEST_FILE_ID::showLibrary(model, renamed);
    ui.navigate(Route::playlist(renamed.playlists.front().id));
    program.settle();
    saved = program.save(window.grab(), "long-title-" + theme + ".png") && saved;
    MERVANE_TEST_FILE_ID::showLibrary(model, before);
    ui.navigate(Route::allSongs());
    program.settle();
  }
  QSettings().remove(QStringLiteral("appearance"));
  program.mervane().applyAppearance();
  program.settle();

  QMenuBar& bar = *window.menuBar();
  for (QAction* top : bar.actions()) {
    QMenu* menu = top->menu();
    bar.setActiveAction(top);
    if (!QTest::qWaitFor([menu] { return menu->isVisible(); }, test::ScreenshotProgram::kWaitBoundMs))
      return program.fail("the menu " + menu->objectName().toStdString() + " did not open");
    saved = program.save(test::ScreenshotProgram::withPopup(window, *menu),
                         "menu-" + menu->objectName().toStdString() + ".png") &&
            saved;
    menu->hide();
    program.settle();
  }

  // With the Master cleared every service is a sync destination; File > Check Drift Now finds all six behind
  // the library, and the status line reports each of them.
  model.setMasterPlatform(std::nullopt);
  program.mervane().menuCommands().action(MenuCommand::checkDriftNow).trigger();
  if (!QTest::qWaitFor([&] { return !model.driftCheckRunning() && model.isIdle() && model.driftReport(); },
                       test::ScreenshotProgram::kWaitBoundMs))
    return program.fail("the drift check did not end");
  program.settle();
  saved = program.save(window.grab(), "long-status.png") && saved;
  return saved ? 0 : 1;
}
