// Saves pictures of the inspector pane into the folder given as the only argument, on the Demo window: one
// song selected, one song missing on the Master, one song whose title and album are a mebibyte long, three
// songs selected, the summary of a playlist, the summary of a smart playlist and "No Selection", in the
// system's theme and again after switching to the dark theme ("-dark") and then to the light one ("-light").
// Drawn offscreen at a fixed size. Fails when a picture cannot be made or saved. HOME and the XDG folders
// point at a throw-away folder, so nothing of the user's is read.
#include <QCoreApplication>
#include <QSettings>
#include <QTest>
#include <algorithm>
#include <string>

#include "app/views/inspector/inspector_view.h"
#include "tests/screenshots/screenshot_program.h"

MERVANE_SCREENSHOT_PROGRAM(inspector_screenshots) {
  using namespace mervane;
  test::ScreenshotProgram program(
      "inspector_screenshots", argc, argv,
      test::ScreenshotSetup{.screen = QSize(1920, 1080), .musicAppDuplicates = false});
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow(QSize(1220, 800))) return 1;
  MervaneApplication& mervane = program.mervane();
  MainWindow& window = program.window();
  AppModel& model = mervane.model();
  Navigator& ui = mervane.navigator();
  auto* inspector = window.findChild<InspectorView*>();
  if (inspector == nullptr) return program.fail("the inspector is missing");
  const auto settle = &test::ScreenshotProgram::settle;

  // One song's title is a mebibyte of words and its album a mebibyte without a space.
  std::string longSong;
  {
    AppState state = model.state();
    MusicLibrary library = *state.library;
    if (library.tracks.empty()) return program.fail("the Demo library has no songs");
    Track& song = library.tracks.back();
    longSong = song.id;
    song.title.clear();
    while (song.title.size() < (std::size_t{1} << 20))
      song.title += "Harbour Lights ";
    song.album = std::string(std::size_t{1} << 20, 'x');
    state.library = library;
    model.setState(std::move(state));
    model.setIndex(LibraryIndex(std::move(library)));
    settle();
  }
  const auto shot = [&](InspectorContent::Kind kind, const std::string& name) {
    settle();
    if (inspector->kind() != kind) return program.fail("the inspector does not show " + name) == 0;
    return program.save(window.grab(), name + ".png");
  };

  const std::vector<const Track*>& songs = model.index().libraryTracks();
  if (songs.size() < 3) return program.fail("the Demo library has too few songs");
  const std::vector<const Playlist*>& playlists = model.index().sortedPlaylists();
  if (playlists.empty()) return program.fail("the Demo library has no playlist");
  // A song the Master (Apple Music) lacks: its row holds the name, "Master" and Match….
  const auto missingOnMaster = std::find_if(songs.begin(), songs.end(), [](const Track* song) {
    return !song->isPresent(MusicPlatform::appleMusic);
  });
  if (missingOnMaster == songs.end()) return program.fail("every Demo song is on Apple Music");
  model.addSmartPlaylistPresets();
  settle();
  if (model.state().smartPlaylists.empty()) return program.fail("no smart playlist was added");

  bool saved = true;
  // First in the system's theme, then in the dark and the light one, each chosen while the program runs, as
  // a user would.
  for (const std::string suffix : {"", "-dark", "-light"}) {
    if (!suffix.empty()) {
      QSettings().setValue(QStringLiteral("appearance"), QString::fromStdString(suffix.substr(1)));
      mervane.applyAppearance();
    }
    ui.navigate(Route::allSongs());
    ui.setSelection({songs[2]->id});
    saved = shot(InspectorContent::Kind::singleTrack, "one-song" + suffix) && saved;
    ui.setSelection({(*missingOnMaster)->id});
    saved = shot(InspectorContent::Kind::singleTrack, "one-song-missing-on-master" + suffix) && saved;
    ui.setSelection({longSong});
    saved = shot(InspectorContent::Kind::singleTrack, "one-song-long-title" + suffix) && saved;
    ui.setSelection({songs[0]->id, songs[1]->id, songs[2]->id});
    saved = shot(InspectorContent::Kind::multipleTracks, "three-songs" + suffix) && saved;
    ui.setSelection({});
    saved = shot(InspectorContent::Kind::noSelection, "no-selection" + suffix) && saved;
    ui.navigate(Route::playlist(playlists.back()->id));
    saved = shot(InspectorContent::Kind::playlistSummary, "playlist-summary" + suffix) && saved;
    ui.navigate(Route::smartPlaylist(model.state().smartPlaylists.back().id));
    saved = shot(InspectorContent::Kind::smartPlaylistSummary, "smart-playlist-summary" + suffix) && saved;
  }
  return saved ? 0 : 1;
}
