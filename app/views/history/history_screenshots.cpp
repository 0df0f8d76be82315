// Saves pictures of the history page into the folder given as the only argument, on the Demo window: the
// verified backups with one backup verified and one whose file was altered, both expanded; the library
// versions with a revision expanded to its changes; and the two placeholders of a fresh normal workspace
// (keychain in memory). Drawn offscreen at a fixed size. Fails when a picture cannot be made or saved. HOME
// and the XDG folders point at a throw-away folder, so nothing of the user's is read.
#include <QCoreApplication>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/views/empty_state_view.h"
#include "app/views/history/backup_rows.h"
#include "app/views/history/history_list.h"
#include "app/views/history/history_view.h"
#include "app/views/history/version_rows.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/screenshots/screenshot_program.h"
#include "tests/support/temporary_folder.h"

MERVANE_SCREENSHOT_PROGRAM(history_screenshots) {
  using namespace mervane;
  constexpr int kWaitBoundMs = test::ScreenshotProgram::kWaitBoundMs;
  test::ScreenshotProgram program(
      "history_screenshots", argc, argv,
      test::ScreenshotSetup{.screen = QSize(1920, 1080), .musicAppDuplicates = false});
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow(QSize(1220, 800))) return 1;
  MervaneApplication& mervane = program.mervane();
  MainWindow& window = program.window();
  AppModel& model = mervane.model();
  Navigator& ui = mervane.navigator();
  const auto settle = &test::ScreenshotProgram::settle;

  // Two backups (taken a moment apart, newest first), then the older one's files altered on disk.
  while (model.backups().size() < 2) {
    const std::size_t before = model.backups().size();
    model.createBackup("Manual verified backup");
    if (!QTest::qWaitFor([&] { return model.backups().size() > before && model.isIdle(); }, kWaitBoundMs))
      return program.fail("the manual backup was not taken");
  }
  if (model.backups().size() < 2) return program.fail("there are fewer than two backups");
  const BackupManifest& altered = model.backups().back();
  if (altered.items.empty()) return program.fail("the Demo backup holds no file");
  {
    std::ofstream file(model.rootURL() / "Backups" / altered.id / altered.items.front().relativePath,
                       std::ios::app | std::ios::binary);
    file << ' ';
    if (!file) return program.fail("the backup's file could not be altered");
  }
  const std::string alteredID = altered.id;
  // As in a later run of the program, which has verified none of them yet.
  model.setVerifiedBackupIDs({});
  ui.navigate(Route::history());
  settle();
  HistoryView* page = window.historyPage();
  if (page == nullptr) return program.fail("the history page is missing");
  ui.insertExpandedBackup(model.backups().front().id);
  ui.insertExpandedBackup(alteredID);
  if (!QTest::qWaitFor([&] { return page->caches().verifyingBackupIDs.empty(); }, kWaitBoundMs))
    return program.fail("the backups were not verified");
  if (!page->caches().failedBackupIDs.contains(alteredID))
    return program.fail("the altered backup was not found mismatched");
  settle();
  bool saved = program.save(window.grab(), "backups.png");

  page->setTab(HistoryView::Tab::versions);
  if (model.history().empty()) return program.fail("the Demo has no library version");
  const RevisionInfo& revision = model.history().back();
  ui.insertExpandedRevision(revision.id);
  if (!QTest::qWaitFor([&] { return page->caches().loadingRevisions.empty(); }, kWaitBoundMs))
    return program.fail("the changes were not loaded");
  if (!page->caches().revisionDiffs.contains(revision.id))
    return program.fail("the changes could not be read");
  settle();
  saved = program.save(window.grab(), "versions.png") && saved;

  // A normal workspace that was just made: no version, no backup.
  test::TemporaryFolder freshFolder("mervane-history-fresh");
  AppModelOptions options;
  options.root = freshFolder.path() / "Workspace";
  options.keychainBackend = std::make_shared<InMemoryKeychainBackend>();
  AppModel fresh(std::move(options));
  fresh.bootstrap();
  if (!QTest::qWaitFor([&] { return fresh.workspaceLoaded() && fresh.isIdle(); }, kWaitBoundMs))
    return program.fail("the fresh workspace did not open");
  Navigator freshUI;
  HistoryView freshPage(fresh, freshUI);
  freshPage.resize(900, 600);
  freshPage.show();
  if (!QTest::qWaitForWindowExposed(&freshPage, kWaitBoundMs)) return 1;
  settle();
  if (freshPage.placeholder() == nullptr) return program.fail("the fresh workspace shows no placeholder");
  saved = program.save(freshPage.grab(), "no-backups-yet.png") && saved;
  freshPage.setTab(HistoryView::Tab::versions);
  settle();
  if (freshPage.placeholder() == nullptr)
    return program.fail("the fresh workspace shows no version placeholder");
  saved = program.save(freshPage.grab(), "no-versions-yet.png") && saved;
  return saved ? 0 : 1;
}
