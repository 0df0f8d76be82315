// Saves pictures of the Demo window's sync road, clicked through as a user would, into the folder given as
// the only argument: the review after Review Sync, the progress sheet as the run starts, and the report.
// Drawn offscreen at a fixed size. Fails when a step does not show or a picture cannot be made or saved.
// HOME and the XDG folders point at a throw-away folder, so nothing of the user's is read.
#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "app/sheets/sync/sync_preview_sheet.h"
#include "app/sheets/sync/sync_progress_sheet.h"
#include "app/shell/presentations/presentations.h"
#include "tests/screenshots/screenshot_program.h"

MERVANE_SCREENSHOT_PROGRAM(demo_sync_road_screenshots) {
  using namespace mervane;
  test::ScreenshotProgram program("demo_sync_road_screenshots", argc, argv);
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow(QSize(1220, 980))) return 1;
  MainWindow& window = program.window();
  AppModel& model = program.mervane().model();
  auto& presentations = *window.findChild<Presentations*>();
  const auto waitFor = [](const std::function<bool()>& ready) {
    return QTest::qWaitFor(ready, test::ScreenshotProgram::kWaitBoundMs);
  };
  bool saved = true;

  auto* reviewSync = window.findChild<QPushButton*>(QStringLiteral("reviewSync"));
  if (reviewSync == nullptr) return program.fail("the window has no Review Sync button");
  QTest::mouseClick(reviewSync, Qt::LeftButton);
  if (!waitFor([&] {
        return model.isIdle() && qobject_cast<SyncPreviewSheet*>(presentations.current()) != nullptr;
      }))
    return program.fail("the review did not show");
  auto& review = *qobject_cast<SyncPreviewSheet*>(presentations.current());
  test::ScreenshotProgram::settle();
  saved = program.save(test::ScreenshotProgram::withSheet(window, review), "road-1-review.png") && saved;

  QTest::mouseClick(&review.primaryButton(), Qt::LeftButton);
  // The presenter's queued reaction only (not the run's progress, queued to the application), so the picture
  // shows the run as it starts.
  QCoreApplication::sendPostedEvents(&presentations, QEvent::MetaCall);
  auto* progress = qobject_cast<SyncProgressSheet*>(presentations.current());
  if (progress == nullptr || !model.isSyncing()) return program.fail("the progress sheet did not show");
  for (int round = 0; round < test::ScreenshotProgram::kSettleRounds; ++round)
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  saved = program.save(test::ScreenshotProgram::withSheetAsItIs(window, *progress), "road-2-progress.png") &&
          saved;

  if (!waitFor([&] { return !model.isSyncing() && model.lastSyncReport() && model.isIdle(); }))
    return program.fail("the run did not end with a report");
  progress = qobject_cast<SyncProgressSheet*>(presentations.current());
  if (progress == nullptr) return program.fail("the report did not show");
  test::ScreenshotProgram::settle();
  saved = program.save(test::ScreenshotProgram::withSheet(window, *progress), "road-3-report.png") && saved;
  return saved ? 0 : 1;
}
