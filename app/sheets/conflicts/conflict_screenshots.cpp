// Saves a picture of the conflict sheet with two conflicts over the Demo window into the folder given as
// the only argument, one conflict answered. Drawn offscreen at a fixed size. Fails when the sheet does not
// show or the picture cannot be made or saved.
#include <QCoreApplication>
#include <QDialog>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QRect>
#include <QTest>
#include <string>

#include "app/sheets/conflicts/conflict_sheet.h"
#include "app/shell/presentations/presentations.h"
#include "tests/screenshots/screenshot_program.h"

// Puts two hand-made conflicts into the Demo window's model, waits for a dialog to come up, clicks
// one option row and saves the window with the sheet over it. The sheet is not constructed here:
// setting the conflicts is what makes the presentations show it, so the order model, wait, click,
// picture is needed. Bad arguments end with 2, and a Demo window that does not show or a picture
// that is not saved with 1.
MERVANE_SCREENSHOT_PROGRAM(conflict_screenshots) {
  using namespace mervane;
  constexpr int kWaitBoundMs = test::ScreenshotProgram::kWaitBoundMs;
  test::ScreenshotProgram program("conflict_screenshots", argc, argv);
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow(QSize(1220, 800))) return 1;
  MainWindow& window = program.window();
  AppModel& model = program.mervane().model();
  auto* presentations = window.findChild<Presentations*>();

  // The option ids matter as well as the texts: "local" and the platforms' raw values are what
  // "Choose for All" matches. Only the Deezer option is a deletion, so one of the four summaries
  // is drawn in red.
  model.setConflicts({
      MergeConflict{
          .id = "fav::t1",
          .trackID = "t1",
          .playlistID = std::nullopt,
          .title = "Night Drive",
          .reason = "Favorite state differs",
          .options = {ConflictOption{
                          .id = "local", .sourceLabel = "Mervane Library", .summary = "Keep as a favorite"},
                      ConflictOption{.id = "spotify",
                                     .sourceLabel = "Spotify",
                                     .platform = MusicPlatform::spotify,
                                     .summary = "Not a favorite on Spotify"}}},
      MergeConflict{.id = "del::t2",
                    .trackID = "t2",
                    .playlistID = std::nullopt,
                    .title = "Harbour Lights",
                    .reason = "Removed on one service",
                    .options = {ConflictOption{.id = "local",
                                               .sourceLabel = "Mervane Library",
                                               .summary = "Keep the song in your library"},
                                ConflictOption{.id = "deezer",
                                               .sourceLabel = "Deezer",
                                               .platform = MusicPlatform::deezer,
                                               .summary = "Remove the song (deleted on Deezer)",
                                               .isDeletion = true}}},
  });
  if (!QTest::qWaitFor(
          [&] { return presentations->current() != nullptr && presentations->current()->isVisible(); },
          kWaitBoundMs)) {
    return program.fail("the conflict sheet did not show");
  }
  // The wait above accepts whatever dialog is current, so the cast is what proves that it is the
  // conflict sheet.
  auto* sheet = qobject_cast<ConflictSheet*>(presentations->current());
  if (sheet == nullptr) return program.fail("another dialog showed instead of the conflict sheet");
  // Both ids must match a pair set above, since `optionRow` gives null for an unknown one. With
  // "del::t2" left open the choices are incomplete, so the picture has Import disabled.
  sheet->optionRow("fav::t1", "local")->click();
  const QPixmap picture = test::ScreenshotProgram::withSheet(window, *sheet);
  return program.save(picture, "conflicts-two.png") ? 0 : 1;
}
