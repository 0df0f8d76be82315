// Saves pictures of the song list into the folder given as the only argument: the Demo window on All Songs
// with one song selected, on Duplicates with its header and on Unmatched; each shape of the song context
// menu; and the page of a fresh workspace that has no songs yet. Drawn offscreen at a fixed size. Fails when
// a picture cannot be made or saved. HOME and the XDG folders point at a throw-away folder, so nothing of the
// user's is read.
#include <QCoreApplication>
#include <QMenu>
#include <QTest>
#include <set>
#include <string>
#include <vector>

#include "app/views/library/library_view.h"
#include "app/views/library/song_context_menu.h"
#include "app/views/library/song_list_view.h"
#include "tests/screenshots/screenshot_program.h"

int main(int argc, char** argv) {
  using namespace mervane;
  constexpr int kWaitBoundMs = test::ScreenshotProgram::kWaitBoundMs;
  test::ScreenshotProgram program("song_list_screenshots", argc, argv);
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow(QSize(1220, 780))) return 1;
  MervaneApplication& mervane = program.mervane();
  MainWindow& window = program.window();
  AppModel& model = mervane.model();
  Navigator& ui = mervane.navigator();
  auto* page = window.findChild<LibraryView*>();
  if (!page || model.index().library().tracks.size() < 3)
    return program.fail("the Demo library page is missing");
  const auto settle = &test::ScreenshotProgram::settle;

  // Copies: the page's songs point into an index that edits replace.
  std::vector<Track> shown;
  for (const Track* track : page->songList()->page().tracks())
    shown.push_back(*track);
  ui.setSelection({shown.at(2).id});
  settle();
  bool saved = program.save(window.grab(), "songs-one-selected.png");

  // Each menu shape, drawn over the window where it would open.
  const auto menuPicture = [&](const std::set<std::string>& ids, const std::string& name) {
    const SongContextMenu description(page->songList()->page(), model, page->songList()->playback(), ids);
    QMenu menu(&window);
    description.populate(menu, model, ui, page->songList()->playback());
    const QPoint at = window.mapToGlobal(QPoint(420, 200));
    menu.popup(at);
    if (!QTest::qWaitFor([&menu] { return menu.isVisible(); }, kWaitBoundMs)) return false;
    const QPixmap picture = test::ScreenshotProgram::withPopup(window, menu);
    menu.hide();
    settle();
    return program.save(picture, "menu-" + name + ".png");
  };
  const std::string first = shown.at(0).id;
  const std::string second = shown.at(1).id;
  const std::string third = shown.at(2).id;
  saved = menuPicture({}, "empty-space") && saved;
  saved = menuPicture({third}, "one-song") && saved;
  ui.setSelection({first, second, third});
  settle();
  saved = menuPicture({first, second, third}, "several-songs") && saved;

  // Two more copies of a Demo song, so that the Duplicates page has a group to show.
  const Track& copied = shown.at(2);
  for (int copy = 0; copy < 2; ++copy)
    model.saveTrack(std::nullopt, copied.title, copied.artist, copied.album, copied.genre, copied.year,
                    copied.isrc, false, std::nullopt);
  if (!QTest::qWaitFor([&] { return model.isIdle(); }, kWaitBoundMs)) return 1;
  ui.navigate(Route::duplicates());
  settle();
  saved = program.save(window.grab(), "duplicates.png") && saved;
  const std::set<std::string>& extras = page->songList()->page().activeDuplicateExtraIDs();
  if (!extras.empty()) saved = menuPicture({*extras.begin()}, "remove-tagged-song") && saved;

  std::vector<UnmatchedTrackReport> reports;
  for (const MusicPlatform platform : {MusicPlatform::spotify, MusicPlatform::youtubeMusic}) {
    const Track& song = shown.at(0);
    reports.push_back(UnmatchedTrackReport{.platform = platform,
                                           .trackID = song.id,
                                           .title = song.displayTitle(),
                                           .artist = song.displayArtist(),
                                           .album = song.album,
                                           .reason = "No confident match"});
  }
  model.setUnmatchedReports(reports);
  ui.navigate(Route::unmatched());
  settle();
  saved = program.save(window.grab(), "unmatched.png") && saved;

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
