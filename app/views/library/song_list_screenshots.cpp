// Saves pictures of the song list into the folder given as the only argument: the Demo window on All Songs
// with one song selected, on Duplicates with its header (also in the dark and the light theme, chosen while
// the program runs, each at the window's default and its narrowest width) and on Unmatched (also in both
// themes); each shape of the song context menu, opened by a right-click as a user opens it (on empty space
// with nothing selected, on one song, on a selection of three, on a copy tagged Remove); and the page of a
// fresh workspace that has no songs yet. The Demo workspace was imported from a Music app that holds one song
// twice, so the Duplicates page offers to remove the copy from Apple Music. Drawn offscreen at a fixed size.
// Fails when a picture cannot be made or saved. HOME and the XDG folders point at a throw-away folder, so
// nothing of the user's is read.
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <set>
#include <string>
#include <vector>

#include "app/views/library/library_view.h"
#include "app/views/library/song_list_view.h"
#include "tests/screenshots/screenshot_program.h"

MERVANE_SCREENSHOT_PROGRAM(song_list_screenshots) {
  using namespace mervane;
  constexpr int kWaitBoundMs = test::ScreenshotProgram::kWaitBoundMs;
  test::ScreenshotProgram program(
      "song_list_screenshots", argc, argv,
      test::ScreenshotSetup{.screen = QSize(1920, 1080), .musicAppDuplicates = true});
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow(QSize(1220, 780))) return 1;
  MervaneApplication& mervane = program.mervane();
  MainWindow& window = program.window();
  AppModel& model = mervane.model();
  Navigator& ui = mervane.navigator();
  auto* page = window.findChild<LibraryView*>();
  if (!page || page->songList()->page().tracks().size() < 3)
    return program.fail("the Demo library page is missing");
  SongListView& list = *page->songList();
  const auto settle = &test::ScreenshotProgram::settle;
  const auto rowCentre = [&](std::size_t row) {
    return list.visualRect(list.model()->index(static_cast<int>(row), 0)).center();
  };
  const auto click = [&](const QPoint& point, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(list.viewport(), Qt::LeftButton, modifiers, point);
    settle();
  };

  // A click on the third song.
  click(rowCentre(2));
  if (ui.selection().size() != 1) return program.fail("a click did not select one song");
  bool saved = program.save(window.grab(), "songs-one-selected.png");

  // A right-click at `point` of the list: the list's own menu, drawn over the window where it opens.
  const auto menuPicture = [&](const QPoint& point, const std::string& name) {
    QPixmap picture;
    QTimer::singleShot(0, [&] {
      QWidget* menu = nullptr;
      if (QTest::qWaitFor(
              [&] {
                menu = QApplication::activePopupWidget();
                return menu != nullptr && menu->isVisible();
              },
              kWaitBoundMs)) {
        settle();
        picture = test::ScreenshotProgram::withPopup(window, *menu);
      }
      if (menu != nullptr) menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, list.viewport()->mapToGlobal(point));
    QCoreApplication::sendEvent(list.viewport(), &event);
    settle();
    if (picture.isNull()) return program.fail("the menu " + name + " did not open") == 0;
    return program.save(picture, "menu-" + name + ".png");
  };
  saved = menuPicture(rowCentre(2), "one-song") && saved;
  click(rowCentre(0));
  click(rowCentre(2), Qt::ShiftModifier);
  if (ui.selection().size() != 3) return program.fail("a shift-click did not select three songs");
  saved = menuPicture(rowCentre(1), "several-songs") && saved;

  // A click on the empty space under the songs clears the selection; the menu opened there.
  const QPoint below = rowCentre(list.model()->rowCount() - 1) + QPoint(0, 60);
  click(below);
  if (!ui.selection().empty()) return program.fail("a click on the empty space kept the selection");
  saved = menuPicture(below, "empty-space") && saved;

  ui.navigate(Route::duplicates());
  settle();
  saved = program.save(window.grab(), "duplicates.png") && saved;
  // The header at the narrowest the window gets, and in the dark and the light theme, each chosen while the
  // program runs.
  const QSize wide = window.size();
  for (const char* appearance : {"dark", "light"}) {
    QSettings().setValue(QStringLiteral("appearance"), QString::fromLatin1(appearance));
    mervane.applyAppearance();
    settle();
    saved = program.save(window.grab(), std::string("duplicates-") + appearance + ".png") && saved;
    // Held at the window's minimum width.
    window.resize(0, wide.height());
    settle();
    saved = program.save(window.grab(), std::string("duplicates-narrowest-") + appearance + ".png") && saved;
    window.resize(wide);
    settle();
  }
  QSettings().remove(QStringLiteral("appearance"));
  mervane.applyAppearance();
  settle();
  const std::set<std::string>& extras = list.page().activeDuplicateExtraIDs();
  if (extras.empty()) return program.fail("the Duplicates page tags no copy for removal");
  const std::vector<const Track*>& tagged = list.page().tracks();
  for (std::size_t row = 0; row < tagged.size(); ++row) {
    if (extras.contains(tagged[row]->id)) {
      // The right mouse press selects the row before the menu opens.
      click(rowCentre(row));
      saved = menuPicture(rowCentre(row), "remove-tagged-song") && saved;
      break;
    }
  }

  std::vector<UnmatchedTrackReport> reports;
  const Track& song = *model.index().libraryTracks().at(0);
  for (const MusicPlatform platform : {MusicPlatform::spotify, MusicPlatform::youtubeMusic}) {
    reports.push_back(UnmatchedTrackReport{.platform = platform,
                                           .trackID = song.id,
                                           .title = song.displayTitle(),
                                           .artist = song.displayArtist(),
                                           .album = song.album,
                                           .reason = "No confident match"});
  }
  // A song deleted since the run keeps its row without buttons; its reason is long enough to wrap.
  reports.push_back(UnmatchedTrackReport{
      .platform = MusicPlatform::tidal,
      .trackID = "deleted-since",
      .title = "A Song Deleted Since",
      .artist = "",
      .album = "Gone Album",
      .reason =
          "No song with this title, artist and length was found in the catalogue; the closest candidate "
          "scored below the matching threshold, and two more candidates were of another length."});
  model.setUnmatchedReports(reports);
  ui.navigate(Route::unmatched());
  settle();
  saved = program.save(window.grab(), "unmatched.png") && saved;
  for (const char* appearance : {"dark", "light"}) {
    QSettings().setValue(QStringLiteral("appearance"), QString::fromLatin1(appearance));
    mervane.applyAppearance();
    settle();
    saved = program.save(window.grab(), std::string("unmatched-") + appearance + ".png") && saved;
  }
  QSettings().remove(QStringLiteral("appearance"));
  mervane.applyAppearance();
  settle();

  // A workspace that was never opened: no backup, no songs.
  AppModel fresh;
  Navigator freshUI;
  LibraryView freshPage(fresh, freshUI);
  freshPage.resize(900, 600);
  freshPage.setTracks({});
  freshPage.show();
  if (!QTest::qWaitForWindowExposed(&freshPage, kWaitBoundMs)) return 1;
  settle();
  saved = program.save(freshPage.grab(), "no-songs-yet.png") && saved;
  return saved ? 0 : 1;
}
