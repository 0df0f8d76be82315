// Saves pictures of a 1280×720 screen into the folder given as the only argument: the Demo window as it opens
// there with the review of Review Sync over it, and with the review of a plan that wipes the Master (both
// confirmations ticked). Each picture is the whole screen, the window and the sheet where they open, so what
// does not fit is cut off as it would be for the user. Fails when a sheet does not show or a picture cannot
// be made or saved. HOME and the XDG folders point at a throw-away folder, so nothing of the user's is read.
#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "app/sheets/sync/sync_preview_sheet.h"
#include "app/shell/presentations/presentations.h"
#include "tests/screenshots/screenshot_program.h"

MERVANE_SCREENSHOT_PROGRAM(small_screen_review_screenshots) {
  using namespace mervane;
  test::ScreenshotProgram program(
      "small_screen_review_screenshots", argc, argv,
      test::ScreenshotSetup{.screen = QSize(1280, 720), .musicAppDuplicates = false});
  if (!program.argumentsValid()) return 2;
  if (!program.showDemoWindow()) return 1;
  MainWindow& window = program.window();
  AppModel& model = program.mervane().model();
  auto& presentations = *window.findChild<Presentations*>();
  const auto shownReview = [&]() -> SyncPreviewSheet* {
    if (!QTest::qWaitFor(
            [&] {
              return model.isIdle() && qobject_cast<SyncPreviewSheet*>(presentations.current()) != nullptr &&
                     presentations.current()->isVisible();
            },
            test::ScreenshotProgram::kWaitBoundMs))
      return nullptr;
    test::ScreenshotProgram::settle();
    return qobject_cast<SyncPreviewSheet*>(presentations.current());
  };
  bool saved = true;

  auto* reviewSync = window.findChild<QPushButton*>(QStringLiteral("reviewSync"));
  if (reviewSync == nullptr) return program.fail("the window has no Review Sync button");
  QTest::mouseClick(reviewSync, Qt::LeftButton);
  SyncPreviewSheet* review = shownReview();
  if (review == nullptr) return program.fail("the review did not show");
  saved =
      program.save(test::ScreenshotProgram::screenPicture({&window, review}), "small-screen-review.png") &&
      saved;
  QTest::keyClick(review, Qt::Key_Escape);
  if (!QTest::qWaitFor([&] { return presentations.current() == nullptr; },
                       test::ScreenshotProgram::kWaitBoundMs))
    return program.fail("the review did not close");

  // A clean-slate wipe of Apple Music, the Demo's Master.
  model.prepareWipePlatformPlan(MusicPlatform::appleMusic);
  SyncPreviewSheet* wipe = shownReview();
  if (wipe == nullptr) return program.fail("the wipe review did not show");
  wipe->acknowledgementBox().box().click();
  wipe->masterWipeBox().box().click();
  test::ScreenshotProgram::settle();
  saved = program.save(test::ScreenshotProgram::screenPicture({&window, wipe}),
                       "small-screen-master-wipe-review.png") &&
          saved;
  return saved ? 0 : 1;
}
