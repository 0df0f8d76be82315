// Saves pictures of the sync plan review over the Demo window into the folder given as the only argument:
// the Demo road's own plan, that plan with Tidal on Wipe & Overwrite in the dark and the light theme (and
// opened in the dark one, then left open while the light one is chosen), the model's rollback plan of
// Spotify to a verified backup taken before that plan was applied, and a wipe plan of a non-Demo workspace
// that wipes the Master (both confirmations ticked). Drawn offscreen at a fixed size. Fails when a sheet
// does not show or a picture cannot be made or saved. HOME and the XDG folders point at a throw-away folder,
// so nothing of the user's is read.
#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QRect>
#include <QSettings>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/sheets/sync/sync_preview_sheet.h"
#include "app/sheets/sync/sync_progress_sheet.h"
#include "app/shell/presentations/presentations.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/screenshots/screenshot_program.h"
#include "tests/support/temporary_folder.h"

namespace MERVANE_TEST_FILE_ID {

using namespace mervane;

Change change(const Track& song, Change::Kind kind, const std::string& detail) {
  return Change{.id = song.id, .kind = kind, .title = song.displayTitle(), .detail = detail};
}

}  // namespace MERVANE_TEST_FILE_ID

MERVANE_SCREENSHOT_PROGRAM(sync_preview_screenshots) {
  constexpr int kWaitBoundMs = test::ScreenshotProgram::kWaitBoundMs;
  test::ScreenshotProgram program("sync_preview_screenshots", argc, argv);
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow(QSize(1220, 980))) return 1;
  MainWindow& window = program.window();
  AppModel& model = program.mervane().model();
  auto* presentations = window.findChild<Presentations*>();
  // Copies: a sync run replaces the index the songs are read from.
  std::vector<Track> songs;
  for (const Track* song : model.index().libraryTracks())
    songs.push_back(*song);
  const auto shownSheet = [&]() -> SyncPreviewSheet* {
    if (!QTest::qWaitFor(
            [&] {
              return qobject_cast<SyncPreviewSheet*>(presentations->current()) != nullptr &&
                     presentations->current()->isVisible() && model.isIdle();
            },
            kWaitBoundMs))
      return nullptr;
    test::ScreenshotProgram::settle();
    return qobject_cast<SyncPreviewSheet*>(presentations->current());
  };
  const auto closeSheet = [&](SyncPreviewSheet& sheet) {
    QTest::keyClick(&sheet, Qt::Key_Escape);
    return QTest::qWaitFor([&] { return presentations->current() == nullptr; }, kWaitBoundMs);
  };
  bool saved = true;

  // The Demo road: Review Sync over the simulated accounts.
  model.prepareSyncPlan();
  SyncPreviewSheet* demo = shownSheet();
  if (demo == nullptr) return program.fail("the Demo review did not show");
  saved = program.save(test::ScreenshotProgram::withSheet(window, *demo), "demo-review.png") && saved;
  if (!closeSheet(*demo)) return program.fail("the Demo review did not close");

  // The Demo review with Tidal put on Wipe & Overwrite, in the dark and in the light theme, and opened in the
  // dark one and left open while the light one is chosen. Tidal goes back to Merge & Update afterwards.
  const auto reviewWithTidal = [&](PlatformSyncMode mode) -> SyncPreviewSheet* {
    model.prepareSyncPlan();
    SyncPreviewSheet* review = shownSheet();
    if (review == nullptr || review->modeSegment(MusicPlatform::tidal, mode) == nullptr) return nullptr;
    review->modeSegment(MusicPlatform::tidal, mode)->click();
    const auto tidalMode = [&]() -> std::optional<PlatformSyncMode> {
      if (!model.syncPlan()) return std::nullopt;
      for (const PlatformSyncPlan& target : model.syncPlan()->targetPlans)
        if (target.platform == MusicPlatform::tidal) return target.mode;
      return std::nullopt;
    };
    if (!QTest::qWaitFor([&] { return model.isIdle() && tidalMode() == mode; }, kWaitBoundMs)) return nullptr;
    return shownSheet();
  };
  const auto useAppearance = [&](const char* appearance) {
    QSettings().setValue(QStringLiteral("appearance"), QString::fromLatin1(appearance));
    program.mervane().applyAppearance();
    test::ScreenshotProgram::settle();
  };
  for (const std::string appearance : {"dark", "light"}) {
    useAppearance(appearance.c_str());
    SyncPreviewSheet* wiping = reviewWithTidal(PlatformSyncMode::overwrite);
    if (wiping == nullptr)
      return program.fail("Tidal did not go on Wipe & Overwrite in the " + appearance + " theme");
    saved = program.save(test::ScreenshotProgram::withSheet(window, *wiping),
                         "demo-review-tidal-wiped-" + appearance + ".png") &&
            saved;
    if (appearance == "dark") {
      useAppearance("light");
      saved = program.save(test::ScreenshotProgram::withSheet(window, *wiping),
                           "demo-review-tidal-wiped-dark-then-light.png") &&
              saved;
    }
    if (!closeSheet(*wiping)) return program.fail("the review with Tidal wiped did not close");
  }
  QSettings().remove(QStringLiteral("appearance"));
  program.mervane().applyAppearance();
  SyncPreviewSheet* merging = reviewWithTidal(PlatformSyncMode::merge);
  if (merging == nullptr || !closeSheet(*merging))
    return program.fail("Tidal did not go back to Merge & Update");

  // A rollback of Spotify to the verified backup taken before the Demo plan was applied: File > Create
  // Verified Backup, Review Sync and its apply button, then the model's rollback preview of that backup.
  QAction& createBackup = program.mervane().menuCommands().action(MenuCommand::createBackup);
  window.activateWindow();
  if (!QTest::qWaitFor([&] { return createBackup.isEnabled(); }, kWaitBoundMs))
    return program.fail("Create Verified Backup stayed disabled");
  createBackup.trigger();
  if (!QTest::qWaitFor([&] { return model.isIdle() && !model.backups().empty(); }, kWaitBoundMs))
    return program.fail("the backup was not made");
  const std::string backupID = model.backups().front().id;
  model.prepareSyncPlan();
  SyncPreviewSheet* road = shownSheet();
  if (road == nullptr) return program.fail("the Demo review did not show again");
  QTest::mouseClick(&road->primaryButton(), Qt::LeftButton);
  if (!QTest::qWaitFor([&] { return !model.isSyncing() && model.lastSyncReport() && model.isIdle(); },
                       kWaitBoundMs))
    return program.fail("the Demo run did not end with a report");
  auto* report = qobject_cast<SyncProgressSheet*>(presentations->current());
  if (report == nullptr) return program.fail("the report did not show");
  QTest::mouseClick(&report->doneButton(), Qt::LeftButton);
  if (!QTest::qWaitFor([&] { return presentations->current() == nullptr; }, kWaitBoundMs))
    return program.fail("the report did not close");
  model.prepareRollbackPlan(backupID, MusicPlatform::spotify);
  SyncPreviewSheet* rollbackSheet = shownSheet();
  if (rollbackSheet == nullptr) return program.fail("the rollback review did not show");
  rollbackSheet->acknowledgementBox().box().click();
  test::ScreenshotProgram::settle();
  saved = program.save(test::ScreenshotProgram::withSheet(window, *rollbackSheet), "rollback-review.png") &&
          saved;
  if (!closeSheet(*rollbackSheet)) return program.fail("the rollback review did not close");

  // A workspace of real services whose plan wipes the Master, reviewed in a sheet of its own.
  test::TemporaryFolder folder("sync-preview-screenshots");
  AppModelOptions options;
  options.root = folder.path() / "Workspace";
  options.keychainBackend = std::make_shared<InMemoryKeychainBackend>();
  options.artworkCacheFolder = folder.path() / "Artwork";
  AppModel real(std::move(options));
  SyncPlan wipe;
  wipe.id = "WIPE-PICTURE";
  wipe.masterPlatform = MusicPlatform::appleMusic;
  PlatformSyncPlan master;
  master.platform = MusicPlatform::appleMusic;
  master.mode = PlatformSyncMode::overwrite;
  master.isMaster = true;
  master.wipeTracks = true;
  master.wipeExistingTracksCount = 2431;
  PlatformSyncPlan tidal;
  tidal.platform = MusicPlatform::tidal;
  for (std::size_t i = 0; i < songs.size() && i < 8; ++i) {
    master.tracksToAddToLibrary.push_back(songs[i]);
    master.changes.push_back(change(songs[i], Change::Kind::added, "Add to Apple Music library"));
    if (i % 2 == 0) {
      tidal.tracksToFavorite.push_back(songs[i]);
      tidal.changes.push_back(change(songs[i], Change::Kind::favorited, "Favorite on Tidal"));
    }
  }
  master.changes.insert(master.changes.begin(), Change{.id = "wipe",
                                                       .kind = Change::Kind::wiped,
                                                       .title = "Apple Music library",
                                                       .detail = "Remove 2,431 existing songs"});
  wipe.targetPlans = {master, tidal};
  wipe.notes = {"Warning: Apple Music is currently marked as your Master library."};
  real.setSyncPlan(wipe);
  SyncPreviewSheet wipeSheet(wipe, real, &window);
  wipeSheet.open();
  if (!QTest::qWaitForWindowExposed(&wipeSheet, kWaitBoundMs))
    return program.fail("the wipe review did not show");
  wipeSheet.acknowledgementBox().box().click();
  wipeSheet.masterWipeBox().box().click();
  test::ScreenshotProgram::settle();
  saved =
      program.save(test::ScreenshotProgram::withSheet(window, wipeSheet), "master-wipe-review.png") && saved;
  wipeSheet.hide();
  return saved ? 0 : 1;
}
