// Saves two pictures of the add-to-playlist sheet over the Demo window into the folder given as the only
// argument: adding two songs with the Demo playlists listed and one picked, and adding one song once every
// playlist is deleted. Drawn offscreen at a fixed size. Fails when the sheet does not show or a picture
// cannot be made or saved.
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QPixmap>
#include <QPointer>
#include <QTest>
#include <string>
#include <vector>

#include "app/sheets/editors/add_to_playlist_sheet.h"
#include "app/shell/presentations/presentations.h"
#include "tests/screenshots/screenshot_program.h"

namespace MERVANE_TEST_FILE_ID {

using namespace mervane;

// The sheet the window presents for adding `ids`, or null when it does not show.
AddToPlaylistSheet* present(Navigator& ui, Presentations& presentations, std::vector<std::string> ids) {
  ui.setAddToPlaylistRequest(AddToPlaylistRequest::make(std::move(ids)));
  if (!QTest::qWaitFor(
          [&] { return presentations.current() != nullptr && presentations.current()->isVisible(); },
          test::ScreenshotProgram::kWaitBoundMs))
    return nullptr;
  return qobject_cast<AddToPlaylistSheet*>(presentations.current());
}

}  // namespace MERVANE_TEST_FILE_ID

MERVANE_SCREENSHOT_PROGRAM(add_to_playlist_screenshots) {
  test::ScreenshotProgram program("add_to_playlist_screenshots", argc, argv);
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow(QSize(1220, 800))) return 1;
  MainWindow& window = program.window();
  AppModel& model = program.mervane().model();
  Navigator& ui = program.mervane().navigator();
  auto* presentations = window.findChild<Presentations*>();
  const std::vector<const Track*>& songs = model.index().libraryTracks();
  if (songs.size() < 2) return program.fail("the Demo library holds fewer than two songs");
  if (model.index().sortedPlaylists().size() < 2)
    return program.fail("the Demo library holds too few playlists");

  AddToPlaylistSheet* sheet = present(ui, *presentations, {songs[0]->id, songs[1]->id});
  if (sheet == nullptr) return program.fail("the sheet did not show for two songs");
  QListView& list = sheet->playlistList();
  list.selectionModel()->setCurrentIndex(list.model()->index(1, 0), QItemSelectionModel::ClearAndSelect);
  if (!program.save(test::ScreenshotProgram::withSheet(window, *sheet), "add-to-playlist.png")) return 1;
  QPointer<AddToPlaylistSheet> shown = sheet;
  sheet->cancellingButton()->click();
  if (!QTest::qWaitFor([&] { return shown.isNull() && presentations->current() == nullptr; },
                       test::ScreenshotProgram::kWaitBoundMs))
    return program.fail("the sheet did not close");

  while (!model.index().sortedPlaylists().empty()) {
    const Playlist last = *model.index().sortedPlaylists().back();
    model.deletePlaylist(last);
    if (model.index().playlist(last.id) != nullptr) return program.fail("a playlist could not be deleted");
  }
  sheet = present(ui, *presentations, {model.index().libraryTracks().front()->id});
  if (sheet == nullptr) return program.fail("the sheet did not show without playlists");
  return program.save(test::ScreenshotProgram::withSheet(window, *sheet), "add-to-playlist-none.png") ? 0 : 1;
}
