// Saves pictures of the song list into the folder given as the only argument: the Demo window on All Songs
// with one song selected, on Duplicates with its header and on Unmatched; each shape of the song context
// menu; and the page of a fresh workspace that has no songs yet. Drawn offscreen at a fixed size. Fails when
// a picture cannot be made or saved. HOME and the XDG folders point at a throw-away folder, so nothing of the
// user's is read.
#include <stdlib.h>

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>

#include "app/shell/mervane_application.h"
#include "app/views/library/library_view.h"
#include "app/views/library/song_context_menu.h"
#include "app/views/library/song_list_view.h"
#include "app/views/symbol_icon.h"
#include "tests/support/demo_workspace.h"
#include "tests/support/temporary_folder.h"

namespace {

constexpr int kWaitBoundMs = 120000;

bool save(const QPixmap& picture, const std::filesystem::path& file) {
  if (picture.isNull() || !picture.save(QString::fromStdString(file.string()), "PNG")) {
    std::cerr << "song_list_screenshots: could not save " << file << "\n";
    return false;
  }
  std::cout << "song_list_screenshots: " << file.string() << "\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mervane;
  if (argc != 2) {
    std::cerr << "usage: mervane_song_list_screenshots <folder>\n";
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
  std::filesystem::create_directories(folder);
  const test::TemporaryFolder home("mervane-song-list-screenshots");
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
    std::cerr << "song_list_screenshots: the window did not open\n";
    return 1;
  }
  AppModel& model = mervane.model();
  Navigator& ui = mervane.navigator();
  auto* page = window.findChild<LibraryView*>();
  if (!page || model.index().library().tracks.size() < 3) {
    std::cerr << "song_list_screenshots: the Demo library page is missing\n";
    return 1;
  }
  const auto settle = [] { QCoreApplication::sendPostedEvents(); };

  // Copies: the page's songs point into an index that edits replace.
  std::vector<Track> shown;
  for (const Track* track : page->songList()->page().tracks())
    shown.push_back(*track);
  ui.setSelection({shown.at(2).id});
  settle();
  bool saved = save(window.grab(), folder / "songs-one-selected.png");

  // Each menu shape, drawn over the window where it would open.
  const auto menuPicture = [&](const std::set<std::string>& ids, const std::string& name) {
    const SongContextMenu description(page->songList()->page(), model, page->songList()->playback(), ids);
    QMenu menu(&window);
    description.populate(menu, model, ui, page->songList()->playback());
    const QPoint at = window.mapToGlobal(QPoint(420, 200));
    menu.popup(at);
    if (!QTest::qWaitFor([&menu] { return menu.isVisible(); }, kWaitBoundMs)) return false;
    QPixmap picture = window.grab();
    {
      QPainter painter(&picture);
      painter.drawPixmap(window.mapFromGlobal(menu.pos()), menu.grab());
    }
    menu.hide();
    settle();
    return save(picture, folder / ("menu-" + name + ".png"));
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
  saved = save(window.grab(), folder / "duplicates.png") && saved;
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
  saved = save(window.grab(), folder / "unmatched.png") && saved;

  // A workspace that was never opened: no backup, no songs.
  AppModel fresh;
  Navigator freshUI;
  LibraryView freshPage(fresh, freshUI);
  freshPage.resize(900, 600);
  freshPage.setTracks({});
  freshPage.show();
  if (!QTest::qWaitForWindowExposed(&freshPage, kWaitBoundMs)) return 1;
  settle();
  saved = save(freshPage.grab(), folder / "no-songs-yet.png") && saved;
  return saved ? 0 : 1;
}
