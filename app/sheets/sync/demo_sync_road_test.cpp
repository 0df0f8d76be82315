/*
 * Drives the Demo window with real clicks and keys, and checks the sheets shown against the
 * model's state. The longer test goes from the review through a change of mode, the
 * acknowledgement and the run to the closed report; the shorter one opens the review from the menu
 * and dismisses it. Steps that finish later are awaited through a condition on the model, while
 * effects expected within the click or key press are checked at once. The order matters, as each
 * step starts from the state the one before it left.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <string>

#include "app/sheets/sync/sync_preview_sheet.h"
#include "app/sheets/sync/sync_progress_sheet.h"
#include "app/sheets/sync/wrapping_check_box.h"
#include "app/shell/presentations/presentations.h"
#include "app/views/sheet_header.h"
#include "tests/support/demo_window_fixture.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

// The Demo window's sync road as a user clicks it: the toolbar's Review Sync, the review, the run and its
// report.
class DemoSyncRoad : public test::DemoWindowTest {
 protected:
  static std::string title(const Sheet& sheet) { return sheet.header().titleLabel()->text().toStdString(); }
};

TEST_F(DemoSyncRoad, ReviewSwitchSpotifyToOverwriteApplyFollowTheRunAndFinish) {
  activate(window());
  auto* reviewSync = window().findChild<QPushButton*>(QStringLiteral("reviewSync"));
  ASSERT_NE(reviewSync, nullptr);
  QTest::mouseClick(reviewSync, Qt::LeftButton);

  auto* review = presented<SyncPreviewSheet>([this] { return model().isIdle() && model().syncPlan(); });
  ASSERT_NE(review, nullptr);
  EXPECT_EQ(title(*review), "Review Demo Sync Plan");
  EXPECT_EQ(review->primaryButton().text().toStdString(), "Apply to Demo");
  // The first plan asks for no acknowledgement, so it can be applied straight away.
  EXPECT_FALSE(review->acknowledgementBox().isVisible());
  EXPECT_TRUE(review->primaryButton().isEnabled());

  // Spotify to Wipe & Overwrite: the plan is rebuilt, and its deletions ask for the tick.
  const std::string firstPlan = model().syncPlan()->id;
  QAbstractButton* overwrite = review->modeSegment(MusicPlatform::spotify, PlatformSyncMode::overwrite);
  ASSERT_NE(overwrite, nullptr);
  QTest::mouseClick(overwrite, Qt::LeftButton);
  // The first plan would already satisfy the idle and plan checks, so the id must differ before
  // the rebuilt one counts. The sheet is fetched again so that the checks below do not rest on the
  // earlier pointer.
  review = presented<SyncPreviewSheet>(
      [&] { return model().isIdle() && model().syncPlan() && model().syncPlan()->id != firstPlan; });
  ASSERT_NE(review, nullptr);
  // The sheet must show the rebuilt plan, not merely stay open with the first one.
  EXPECT_EQ(review->livePlan().id, model().syncPlan()->id);
  EXPECT_TRUE(review->modeSegment(MusicPlatform::spotify, PlatformSyncMode::overwrite)->isChecked());
  EXPECT_EQ(title(*review), "Review Demo Sync Plan");
  ASSERT_TRUE(review->acknowledgementBox().isVisible());
  EXPECT_FALSE(review->acknowledgementBox().box().isChecked());
  // The button stays disabled until the box is ticked, which guards the deletions.
  EXPECT_FALSE(review->primaryButton().isEnabled());
  QTest::mouseClick(&review->acknowledgementBox().box(), Qt::LeftButton);
  ASSERT_TRUE(review->primaryButton().isEnabled());

  QTest::mouseClick(&review->primaryButton(), Qt::LeftButton);
  // Nothing is awaited after the click, so the run must have started and the plan been dropped
  // within it.
  ASSERT_TRUE(model().isSyncing());
  EXPECT_EQ(model().syncPlan(), std::nullopt);
  // Deliver only the window's queued reactions, not the run's hand-backs: the run is still going.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  auto* progress = qobject_cast<SyncProgressSheet*>(presentations().current());
  ASSERT_NE(progress, nullptr);
  // Escape proves something only while the run is still going, hence this check just before the
  // key press.
  ASSERT_TRUE(model().isSyncing());
  QTest::keyClick(progress, Qt::Key_Escape);
  // Delivers a close that Escape might have queued; without this the sheet could still be current
  // merely because the reaction was pending.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  EXPECT_EQ(presentations().current(), progress);
  EXPECT_TRUE(progress->isVisible());

  // The report appears in the same type of sheet as the progress, so the ended run and the stored
  // report tell the two stages apart.
  progress =
      presented<SyncProgressSheet>([this] { return !model().isSyncing() && model().lastSyncReport(); });
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(title(*progress), "Sync Complete");
  EXPECT_TRUE(model().lastSyncReport()->allSucceeded());
  EXPECT_EQ(model().lastSyncReport()->platformResults.size(), 5u);

  QTest::mouseClick(&progress->doneButton(), Qt::LeftButton);
  // The click itself clears the report, whereas the sheet may take until a later pass of the event
  // loop to go, so its closing is awaited.
  EXPECT_EQ(model().lastSyncReport(), std::nullopt);
  ASSERT_TRUE(QTest::qWaitFor([this] { return presentations().current() == nullptr; }, kWaitBoundMs));
}

TEST_F(DemoSyncRoad, TheMenuCommandOpensTheReviewToo) {
  activate(window());
  menus().action(MenuCommand::reviewSyncPlan).trigger();
  auto* review = presented<SyncPreviewSheet>([this] { return model().isIdle() && model().syncPlan(); });
  ASSERT_NE(review, nullptr);
  EXPECT_EQ(title(*review), "Review Demo Sync Plan");
  QTest::keyClick(review, Qt::Key_Escape);
  // Before a run Escape does dismiss the sheet's business: the plan is dropped at once, unlike
  // during the run above, where the key leaves the sheet open.
  EXPECT_EQ(model().syncPlan(), std::nullopt);
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
