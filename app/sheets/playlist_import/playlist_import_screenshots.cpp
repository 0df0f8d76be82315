// Saves a picture of the import preview of a CSV playlist over the Demo window into the folder given as the
// only argument: a file of fourteen lines, five of them songs of the Demo library. Drawn offscreen at a fixed
// size. Fails when the sheet does not show or the picture cannot be made or saved.
#include <QCoreApplication>
#include <QDialog>
#include <QPixmap>
#include <QTest>
#include <algorithm>
#include <cstdint>
#include <string>

#include "app/sheets/playlist_import/playlist_import_preview_sheet.h"
#include "app/shell/presentations/presentations.h"
#include "core/engine/playlist_transfer.h"
#include "tests/screenshots/screenshot_program.h"

MERVANE_SCREENSHOT_PROGRAM(playlist_import_screenshots) {
  using namespace mervane;
  constexpr int kWaitBoundMs = test::ScreenshotProgram::kWaitBoundMs;
  test::ScreenshotProgram program("playlist_import_screenshots", argc, argv);
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow(QSize(1220, 800))) return 1;
  MainWindow& window = program.window();
  AppModel& model = program.mervane().model();
  auto* presentations = window.findChild<Presentations*>();

  const MusicLibrary& library = *model.state().library;
  std::string csv = "Title,Artist,Album\n";
  const std::size_t known = std::min<std::size_t>(library.tracks.size(), 5);
  for (std::size_t i = 0; i < known; ++i) {
    const Track& track = library.tracks[i];
    csv += track.title + "," + track.artist + "," + track.album + "\n";
  }
  csv +=
      "Paper Boats,Low Tide Choir,Harbour Songs\n"
      "Night Drive,Neon Fields,\n"
      "Glass Orchard,Ada Morrow,Glass Orchard\n"
      "The Long Way Round,Field Recordings,Postcards\n"
      "Slow Tide,Low Tide Choir,Harbour Songs\n"
      "Marigold,Ada Morrow,Glass Orchard\n"
      "Copper Sky,The Pilots,Coastline\n"
      "Undertow,Neon Fields,Afterglow\n"
      "Last Ferry Home,Field Recordings,Postcards\n";
  const TrackMatcher matcher(model.state().durationToleranceMs());
  ImportedPlaylistPreview preview = PlaylistTransfer::parseImport(csv, "Summer Roads.csv", library, matcher);
  preview.summary = "Songs for the drive down the coast";
  model.setPendingPlaylistImport(preview);

  if (!QTest::qWaitFor(
          [&] { return presentations->current() != nullptr && presentations->current()->isVisible(); },
          kWaitBoundMs)) {
    return program.fail("the import preview did not show");
  }
  auto* sheet = qobject_cast<PlaylistImportPreviewSheet*>(presentations->current());
  if (sheet == nullptr) return program.fail("another dialog showed instead of the import preview");
  const QPixmap picture = test::ScreenshotProgram::withSheet(window, *sheet);
  return program.save(picture, "playlist-import-csv.png") ? 0 : 1;
}
