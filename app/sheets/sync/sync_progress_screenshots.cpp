// Saves pictures of the sync progress sheet over the Demo window into the folder given as the only argument:
// a run of the Demo plan (Review Sync, then its apply button) part-way through, and the report of a run that
// ended with issues. Drawn offscreen at a fixed size. Fails when the sheet does not show or a picture cannot
// be made or saved.
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRect>
#include <QTest>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/sheets/sync/sync_preview_sheet.h"
#include "app/sheets/sync/sync_progress_sheet.h"
#include "app/shell/presentations/presentations.h"
#include "tests/screenshots/screenshot_program.h"

MERVANE_SCREENSHOT_PROGRAM(sync_progress_screenshots) {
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

  // The Demo plan applied as a user starts it. The picture is taken at the first step past the start that the
  // sheet shows (the Demo services answer at once, so the run is caught step by step, not by waiting);
  // progress reaches the window paced, so that is the end of the first destination while the others are still
  // to run.
  std::optional<QPixmap> running;
  bool watching = false;
  QObject::connect(&model, &AppModel::syncProgressChanged, &window, [&] {
    auto* sheet = qobject_cast<SyncProgressSheet*>(presentations->current());
    if (sheet == nullptr || watching) return;
    watching = true;
    // Connected after the sheet: called once the sheet shows the step.
    QObject::connect(&model, &AppModel::syncProgressChanged, sheet, [&, sheet] {
      const std::optional<SyncProgressUpdate>& step = model.syncProgress();
      if (running || !step || step->fraction() <= 0 || !model.isSyncing()) return;
      for (int round = 0; round < test::ScreenshotProgram::kSettleRounds; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      running = test::ScreenshotProgram::withSheetAsItIs(window, *sheet);
    });
  });
  auto* reviewSync = window.findChild<QPushButton*>(QStringLiteral("reviewSync"));
  if (reviewSync == nullptr) return program.fail("the window has no Review Sync button");
  QTest::mouseClick(reviewSync, Qt::LeftButton);
  if (!QTest::qWaitFor(
          [&] {
            return model.isIdle() && qobject_cast<SyncPreviewSheet*>(presentations->current()) != nullptr;
          },
          kWaitBoundMs))
    return program.fail("the review did not show");
  QTest::mouseClick(&qobject_cast<SyncPreviewSheet*>(presentations->current())->primaryButton(),
                    Qt::LeftButton);
  if (!QTest::qWaitFor([&] { return !model.isSyncing() && model.lastSyncReport() && model.isIdle(); },
                       kWaitBoundMs))
    return program.fail("the run did not end with a report");
  if (!running) return program.fail("the run showed no step part-way through");
  bool saved = program.save(*running, "sync-progress-running.png");

  // A run whose report has issues: failures and warnings of the services cannot be reached in the Demo.
  model.setLastSyncReport(report);
  test::ScreenshotProgram::settle();
  auto* sheet = qobject_cast<SyncProgressSheet*>(presentations->current());
  if (sheet == nullptr) return program.fail("the report did not show");
  saved = program.save(test::ScreenshotProgram::withSheet(window, *sheet),
                       "sync-progress-report-with-issues.png") &&
          saved;
  return saved ? 0 : 1;
}
