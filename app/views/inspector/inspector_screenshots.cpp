// Saves pictures of the inspector pane into the folder given as the only argument, on the Demo window: one
// song selected, three songs selected, the summary of a playlist, the summary of a smart playlist and "No
// Selection". Drawn offscreen at a fixed size. Fails when a picture cannot be made or saved. HOME and the
// XDG folders point at a throw-away folder, so nothing of the user's is read.
#include <QCoreApplication>
#include <QTest>
#include <string>

#include "app/views/inspector/inspector_view.h"
#include "tests/screenshots/screenshot_program.h"

int main(int argc, char** argv) {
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
  const auto shot = [&](InspectorContent::Kind kind, const std::string& name) {
    settle();
    if (inspector->kind() != kind) return program.fail("the inspector does not show " + name) == 0;
    return program.save(window.grab(), name + ".png");
  };

  const std::vector<const Track*>& songs = model.index().libraryTracks();
  if (songs.size() < 3) return program.fail("the Demo library has too few songs");
  ui.navigate(Route::allSongs());
  ui.setSelection({songs[2]->id});
  bool saved = shot(InspectorContent::Kind::singleTrack, "one-song");
  ui.setSelection({songs[0]->id, songs[1]->id, songs[2]->id});
  saved = shot(InspectorContent::Kind::multipleTracks, "three-songs") && saved;
  ui.setSelection({});
  saved = shot(InspectorContent::Kind::noSelection, "no-selection") && saved;

  const std::vector<const Playlist*>& playlists = model.index().sortedPlaylists();
  if (playlists.empty()) return program.fail("the Demo library has no playlist");
  ui.navigate(Route::playlist(playlists.back()->id));
  saved = shot(InspectorContent::Kind::playlistSummary, "playlist-summary") && saved;

  model.addSmartPlaylistPresets();
  settle();
  if (model.state().smartPlaylists.empty()) return program.fail("no smart playlist was added");
  ui.navigate(Route::smartPlaylist(model.state().smartPlaylists.back().id));
  saved = shot(InspectorContent::Kind::smartPlaylistSummary, "smart-playlist-summary") && saved;
  return saved ? 0 : 1;
}
