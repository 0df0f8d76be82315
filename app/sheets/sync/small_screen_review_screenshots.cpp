// Saves pictures of a 1280×720 screen into the folder given as the only argument: the Demo window as it opens
// there with each kind of review over it, in the dark and the light theme: Review Sync, the same plan with
// Spotify on Wipe & Overwrite, a clean-slate wipe of the Master with both confirmations ticked (as it opens,
// and with its content scrolled to the end), the import preview of a playlist file, and, after a run of the
// Demo plan, the rollback of Spotify to the backup taken before it. The desktop's text size (QT_FONT_DPI)
// applies, and at a larger one each file name starts with the scale ("text-150-…"). Each picture is the whole
// screen, the window and the sheet where they open, so what does not fit is cut off as it would be for the
// user. Fails when a sheet does not show, reaches past the screen's free area or scrolls inside something
// else that scrolls, or when a picture cannot be made or saved. HOME and the XDG folders point at a
// throw-away folder, so nothing of the user's is read.
#include <QCoreApplication>
#include <QDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/sheets/playlist_import/playlist_import_preview_sheet.h"
#include "app/sheets/sync/sync_preview_sheet.h"
#include "app/sheets/sync/sync_progress_sheet.h"
#include "app/shell/presentations/presentations.h"
#include "core/engine/playlist_transfer.h"
#include "tests/screenshots/screenshot_program.h"
#include "tests/support/sheet_room.h"

namespace MERVANE_TEST_FILE_ID {

using namespace mervane;

// A playlist file of fourteen entries, five of them songs of the library.
ImportedPlaylistPreview playlistFile(const AppModel& model) {
  const MusicLibrary& library = *model.state().library;
  std::string csv = "Title,Artist,Album\n";
  for (std::size_t i = 0; i < std::min<std::size_t>(library.tracks.size(), 5); ++i) {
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
  return preview;
}

// The mode of the platform in the plan under review; none without one.
std::optional<PlatformSyncMode> modeUnderReview(const AppModel& model, MusicPlatform platform) {
  if (!model.syncPlan()) return std::nullopt;
  for (const PlatformSyncPlan& target : model.syncPlan()->targetPlans)
    if (target.platform == platform) return target.mode;
  return std::nullopt;
}

}  // namespace MERVANE_TEST_FILE_ID

MERVANE_SCREENSHOT_PROGRAM(small_screen_review_screenshots) {
  using namespace mervane;
  using MERVANE_TEST_FILE_ID::modeUnderReview;
  constexpr int kWaitBoundMs = test::ScreenshotProgram::kWaitBoundMs;
  test::ScreenshotProgram program(
      "small_screen_review_screenshots", argc, argv,
      test::ScreenshotSetup{.screen = QSize(1280, 720), .musicAppDuplicates = false});
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow()) return 1;
  MainWindow& window = program.window();
  AppModel& model = program.mervane().model();
  auto& presentations = *window.findChild<Presentations*>();
  const long scale = std::lround(window.screen()->devicePixelRatio() * 100);
  const std::string prefix = scale == 100 ? "" : "text-" + std::to_string(scale) + "-";

  // The sheet that shows once the model's work is over; null when none comes.
  const auto shownSheet = [&]() -> QDialog* {
    if (!QTest::qWaitFor(
            [&] {
              return model.isIdle() && presentations.current() != nullptr &&
                     presentations.current()->isVisible();
            },
            kWaitBoundMs))
      return nullptr;
    test::ScreenshotProgram::settle();
    return presentations.current();
  };
  const auto shownReview = [&] { return qobject_cast<SyncPreviewSheet*>(shownSheet()); };
  const auto close = [&](QDialog& sheet) {
    QTest::keyClick(&sheet, Qt::Key_Escape);
    return QTest::qWaitFor([&] { return presentations.current() == nullptr; }, kWaitBoundMs);
  };
  // Saves the screen with the sheet over the window; false, after saying why, when the sheet reaches past the
  // screen's free area or scrolls inside something else that scrolls.
  const auto save = [&](QDialog& sheet, const std::string& name) {
    if (!window.screen()->availableGeometry().contains(sheet.frameGeometry())) {
      program.fail(name + ": the sheet reaches past the screen");
      return false;
    }
    if (const std::vector<std::string> nested = test::nestedVerticalScrollers(sheet); !nested.empty()) {
      program.fail(name + ": " + nested.front() + " scroll inside each other");
      return false;
    }
    return program.save(test::ScreenshotProgram::screenPicture({&window, &sheet}), prefix + name);
  };
  // Puts the platform on the mode in the review that shows, and waits for the rebuilt plan.
  const auto chooseMode = [&](SyncPreviewSheet& review, MusicPlatform platform, PlatformSyncMode mode) {
    if (QAbstractButton* segment = review.modeSegment(platform, mode)) segment->click();
    return QTest::qWaitFor([&] { return model.isIdle() && modeUnderReview(model, platform) == mode; },
                           kWaitBoundMs);
  };
  auto* reviewSync = window.findChild<QPushButton*>(QStringLiteral("reviewSync"));
  if (reviewSync == nullptr) return program.fail("the window has no Review Sync button");
  bool saved = true;

  for (const std::string theme : {"dark", "light"}) {
    QSettings().setValue(QStringLiteral("appearance"), QString::fromStdString(theme));
    program.mervane().applyAppearance();
    test::ScreenshotProgram::settle();

    QTest::mouseClick(reviewSync, Qt::LeftButton);
    SyncPreviewSheet* review = shownReview();
    if (review == nullptr) return program.fail("the review did not show");
    saved = save(*review, "small-screen-review-" + theme + ".png") && saved;
    if (!chooseMode(*review, MusicPlatform::spotify, PlatformSyncMode::overwrite))
      return program.fail("Spotify did not go on Wipe & Overwrite");
    review = shownReview();
    if (review == nullptr) return program.fail("the review with Spotify wiped did not show");
    saved = save(*review, "small-screen-review-spotify-wiped-" + theme + ".png") && saved;
    // Spotify goes back to Merge & Update for the next review.
    if (!chooseMode(*review, MusicPlatform::spotify, PlatformSyncMode::merge))
      return program.fail("Spotify did not go back to Merge & Update");
    if (!close(*review)) return program.fail("the review did not close");

    // A clean-slate wipe of Apple Music, the Demo's Master.
    model.prepareWipePlatformPlan(MusicPlatform::appleMusic);
    SyncPreviewSheet* wipe = shownReview();
    if (wipe == nullptr) return program.fail("the wipe review did not show");
    wipe->acknowledgementBox().box().click();
    wipe->masterWipeBox().box().click();
    test::ScreenshotProgram::settle();
    saved = save(*wipe, "small-screen-master-wipe-review-" + theme + ".png") && saved;
    for (QScrollArea* area : wipe->findChildren<QScrollArea*>())
      area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    test::ScreenshotProgram::settle();
    saved = save(*wipe, "small-screen-master-wipe-review-end-" + theme + ".png") && saved;
    if (!close(*wipe)) return program.fail("the wipe review did not close");

    model.setPendingPlaylistImport(MERVANE_TEST_FILE_ID::playlistFile(model));
    auto* import = qobject_cast<PlaylistImportPreviewSheet*>(shownSheet());
    if (import == nullptr) return program.fail("the import preview did not show");
    saved = save(*import, "small-screen-import-preview-" + theme + ".png") && saved;
    if (!close(*import)) return program.fail("the import preview did not close");
  }

  // A rollback of Spotify to a verified backup taken before the Demo plan ran.
  const std::size_t backups = model.backups().size();
  model.createBackup("Before the Demo run");
  if (!QTest::qWaitFor([&] { return model.isIdle() && model.backups().size() > backups; }, kWaitBoundMs))
    return program.fail("the backup was not made");
  const std::string backupID = model.backups().front().id;
  model.prepareSyncPlan();
  SyncPreviewSheet* road = shownReview();
  if (road == nullptr) return program.fail("the review did not show for the run");
  QTest::mouseClick(&road->primaryButton(), Qt::LeftButton);
  if (!QTest::qWaitFor([&] { return !model.isSyncing() && model.lastSyncReport() && model.isIdle(); },
                       kWaitBoundMs))
    return program.fail("the Demo run did not end with a report");
  auto* report = qobject_cast<SyncProgressSheet*>(presentations.current());
  if (report == nullptr) return program.fail("the report did not show");
  QTest::mouseClick(&report->doneButton(), Qt::LeftButton);
  if (!QTest::qWaitFor([&] { return presentations.current() == nullptr; }, kWaitBoundMs))
    return program.fail("the report did not close");
  for (const std::string theme : {"dark", "light"}) {
    QSettings().setValue(QStringLiteral("appearance"), QString::fromStdString(theme));
    program.mervane().applyAppearance();
    test::ScreenshotProgram::settle();
    model.prepareRollbackPlan(backupID, MusicPlatform::spotify);
    SyncPreviewSheet* rollback = shownReview();
    if (rollback == nullptr) return program.fail("the rollback review did not show");
    saved = save(*rollback, "small-screen-rollback-review-" + theme + ".png") && saved;
    if (!close(*rollback)) return program.fail("the rollback review did not close");
  }
  QSettings().remove(QStringLiteral("appearance"));
  program.mervane().applyAppearance();
  return saved ? 0 : 1;
}
