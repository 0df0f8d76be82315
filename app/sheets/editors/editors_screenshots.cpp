// Saves pictures of the editor sheets over the Demo window into the folder given as the only argument: a new
// song whose year is not a year yet, one of the Demo songs in the song editor, and one of the Demo playlists
// in the playlist editor. Drawn offscreen at a fixed size. Fails when a sheet does not show or a picture
// cannot be made or saved.
#include <QDialog>
#include <QPixmap>
#include <QTest>
#include <string>

#include "app/sheets/editors/playlist_editor_sheet.h"
#include "app/sheets/editors/track_editor_sheet.h"
#include "app/shell/presentations/presentations.h"
#include "tests/screenshots/screenshot_program.h"

namespace MERVANE_TEST_FILE_ID {

// The sheet of type T once the window shows it; null when it does not come.
template <class T>
T* shownSheet(mervane::Presentations& presentations) {
  const auto sheet = [&] { return qobject_cast<T*>(presentations.current()); };
  if (!QTest::qWaitFor([&] { return sheet() != nullptr && sheet()->isVisible(); },
                       mervane::test::ScreenshotProgram::kWaitBoundMs))
    return nullptr;
  mervane::test::ScreenshotProgram::settle();
  return sheet();
}

}  // namespace MERVANE_TEST_FILE_ID

MERVANE_SCREENSHOT_PROGRAM(editors_screenshots) {
  using namespace mervane;
  test::ScreenshotProgram program("editors_screenshots", argc, argv);
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow(QSize(1220, 800))) return 1;
  MainWindow& window = program.window();
  AppModel& model = program.mervane().model();
  Navigator& ui = program.mervane().navigator();
  auto* presentations = window.findChild<Presentations*>();

  bool saved = true;
  const auto shoot = [&](QDialog& sheet, const std::string& name) {
    saved = program.save(test::ScreenshotProgram::withSheet(window, sheet), name) && saved;
    sheet.reject();
    test::ScreenshotProgram::settle();
  };

  ui.newTrack();
  auto* newSong = shownSheet<TrackEditorSheet>(*presentations);
  if (newSong == nullptr) return program.fail("the new song editor did not show");
  QTest::keyClicks(&newSong->titleField(), QStringLiteral("Morning Light"));
  QTest::keyClicks(&newSong->artistField(), QStringLiteral("Aurora Lane"));
  newSong->yearField().setFocus();
  QTest::keyClicks(&newSong->yearField(), QStringLiteral("19"));
  if (newSong->inlineError() == nullptr) return program.fail("the year message did not show");
  shoot(*newSong, "editor-new-song-year-error.png");

  ui.editTrack(*model.index().libraryTracks().front());
  auto* editSong = shownSheet<TrackEditorSheet>(*presentations);
  if (editSong == nullptr) return program.fail("the song editor did not show");
  shoot(*editSong, "editor-edit-song.png");

  ui.setPlaylistEditor(PlaylistEditorRequest::make(*model.index().sortedPlaylists().front()));
  auto* editPlaylist = shownSheet<PlaylistEditorSheet>(*presentations);
  if (editPlaylist == nullptr) return program.fail("the playlist editor did not show");
  shoot(*editPlaylist, "editor-edit-playlist.png");
  return saved ? 0 : 1;
}
