// Saves pictures of the sync progress sheet over the Demo window into the folder given as the only argument:
// a run at step 1 of 3, and the report of a run that ended with issues. Drawn offscreen at a fixed size.
// Fails when the sheet does not show or a picture cannot be made or saved.
#include <QCoreApplication>
#include <QDialog>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QRect>
#include <QTest>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/presentations/presentations.h"
#include "tests/screenshots/screenshot_program.h"

int main(int argc, char** argv) {
  using namespace mervane;
  constexpr int kWaitBoundMs = test::ScreenshotProgram::kWaitBoundMs;
  test::ScreenshotProgram program("sync_progress_screenshots", argc, argv);
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow(QSize(1220, 800))) return 1;
  MainWindow& window = program.window();
  AppModel& model = program.mervane().model();
  auto* presentations = window.findChild<Presentations*>();

  SyncExecutionReport report;
  report.backupID = "2026-01-01T09-30-00Z-before-sync";
  report.platformResults = {
      PlatformSyncExecutionResult{
          .platform = MusicPlatform::spotify,
          .wipedTracks = 1234,
          .wipedPlaylists = 5,
          .addedToLibrary = 1180,
          .favorited = 212,
          .playlistsCreated = 14,
          .playlistsUpdated = 3,
          .unmatched = {UnmatchedTrackReport{.platform = MusicPlatform::spotify,
                                             .trackID = "t1",
                                             .title = "Night Drive",
                                             .artist = "Aurora Lane",
                                             .album = "",
                                             .reason = "No catalog match"}},
          .warnings = {"Playlist “Late Shift” kept 2 songs Spotify could not remove."}},
      PlatformSyncExecutionResult{
          .platform = MusicPlatform::tidal,
          .addedToLibrary = 12,
          .succeeded = false,
          .errorMessage = "Tidal refused the access token. Sign in again in Connections."},
      PlatformSyncExecutionResult{.platform = MusicPlatform::deezer, .addedToLibrary = 40, .favorited = 6},
  };

  // Each picture: what puts the sheet into the state shown.
  const std::vector<std::pair<const char*, std::function<void()>>> pictures = {
      {"sync-progress-running",
       [&] {
         model.setIsSyncing(true);
         model.setSyncProgress(SyncProgressUpdate(MusicPlatform::spotify, "Adding songs to your library",
                                                  "Aurora Lane - Night Drive", 1, 3));
       }},
      {"sync-progress-report-with-issues",
       [&] {
         model.setLastSyncReport(report);
         model.setIsSyncing(false);
         model.setSyncProgress(std::nullopt);
       }},
  };
  bool saved = true;
  for (const auto& [name, set] : pictures) {
    set();
    if (!QTest::qWaitFor(
            [&] { return presentations->current() != nullptr && presentations->current()->isVisible(); },
            kWaitBoundMs)) {
      return program.fail(std::string(name) + " did not show");
    }
    QDialog& sheet = *presentations->current();
    const QPixmap picture = test::ScreenshotProgram::withSheet(window, sheet);
    saved = program.save(picture, std::string(name) + ".png") && saved;
  }
  return saved ? 0 : 1;
}
