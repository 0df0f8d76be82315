/*
 * Checks how the sync review button and the import action show that they can or cannot run. The
 * first test compares pictures, palette colors and tooltips in a demo window as the backup state
 * changes; the second runs a table of connection states over one window. Both change the model,
 * deliver the queued calls by hand and then read the widgets, which could otherwise still show the
 * old state.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QPushButton>
#include <QTest>

#include "app/shell/main_window.h"
#include "app/views/primary_button.h"
#include "tests/support/demo_window_fixture.h"
#include "tests/support/drawn_pixels.h"
#include "tests/support/window_state_fixture.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using ToolbarLook = test::DemoWindowTest;

TEST_F(ToolbarLook, ReviewSyncReadsOnItsAccentAndLooksDisabledWhenItCannotRun) {
  QPushButton& review = *window().findChild<QPushButton*>(QStringLiteral("reviewSync"));
  ASSERT_TRUE(review.isEnabled());
  const QImage enabled = review.grab().toImage();
  // Leaves out four pixels on every side, so the button's edge stays out of the measurement: a 100
  // by 30 button is read over 92 by 22, starting at (4, 4).
  const QRect inside = review.rect().adjusted(4, 4, -4, -4);
  EXPECT_GE(test::drawnTextContrast(enabled, inside), kPrimaryTextContrast);
  const QPalette palette = review.palette();
  // Inactive colors must match the active ones, so the button keeps its accent when its window
  // loses activation.
  for (const QPalette::ColorRole role : {QPalette::Button, QPalette::ButtonText}) {
    EXPECT_NE(palette.color(QPalette::Disabled, role), palette.color(QPalette::Active, role)) << role;
    EXPECT_EQ(palette.color(QPalette::Inactive, role), palette.color(QPalette::Active, role)) << role;
  }

  // No verified backup yet, as in a fresh normal workspace.
  model().setBackupState(BackupState::missing);
  // A null receiver takes in every object of this thread, and the event type limits this to queued
  // calls, so no event loop has to run.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  ASSERT_FALSE(review.isEnabled());
  const QImage disabled = review.grab().toImage();
  const QPoint fill(inside.left(), inside.center().y());
  EXPECT_NE(disabled.pixelColor(fill), enabled.pixelColor(fill));
  QTest::mouseClick(&review, Qt::LeftButton);
  EXPECT_FALSE(model().syncPlan().has_value());
  EXPECT_TRUE(model().isIdle());
  // Both held back for want of the backup say so.
  QAction& import = *window().findChild<QAction*>(QStringLiteral("importLibraries"));
  EXPECT_FALSE(import.isEnabled());
  EXPECT_EQ(review.toolTip().toStdString(), "Create a verified backup first.");
  EXPECT_EQ(import.toolTip().toStdString(), "Create a verified backup first.");
  model().setBackupState(BackupState::demo);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  EXPECT_EQ(review.toolTip().toStdString(),
            "Review changes, clean-slate wipe options, and backup plan before syncing");
  EXPECT_EQ(import.toolTip().toStdString(),
            "Read current songs, playlists, and favorites from connected platforms");
}

// A normal workspace without its verified backup, the window not shown: the held buttons name the step the
// user can take now, connecting a service while none is connected, then the backup.
class ToolbarHeldBack : public test::WindowStateTest {
 protected:
  // model_ and ui_ come from the base fixture, so they exist before the window is built and
  // outlive it.
  ToolbarHeldBack() : window_(model_, ui_) {}
  MainWindow window_;
};

TEST_F(ToolbarHeldBack, AsksForAServiceWhileNothingIsConnectedThenForTheBackup) {
  QPushButton& review = *window_.findChild<QPushButton*>(QStringLiteral("reviewSync"));
  QAction& import = *window_.findChild<QAction*>(QStringLiteral("importLibraries"));
  model_.setBackupState(BackupState::missing);
  const std::string connectFirst = "Connect a music service first.";
  const std::string backUpFirst = "Create a verified backup first.";
  // The cases run in order on the same window, so the reason must go from service to backup and
  // back. The last shows that an error, missing setup or a disconnected service does not count as
  // connected.
  const struct {
    const char* label;
    PlatformMap<PlatformConnectionState> states;
    std::string reason;
  } cases[] = {
      {"nothing connected", {}, connectFirst},
      {"one connected", {{MusicPlatform::spotify, PlatformConnectionState::connected("Ann")}}, backUpFirst},
      {"none connected, some tried",
       {{MusicPlatform::spotify, PlatformConnectionState::error("Spotify answered 503.")},
        {MusicPlatform::tidal, PlatformConnectionState::needsSetup("Add a Tidal client ID.")},
        {MusicPlatform::qobuz, PlatformConnectionState::disconnected()}},
       connectFirst},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    model_.setConnectionStates(c.states);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    EXPECT_FALSE(review.isEnabled());
    EXPECT_FALSE(import.isEnabled());
    EXPECT_EQ(review.toolTip().toStdString(), c.reason);
    EXPECT_EQ(import.toolTip().toStdString(), c.reason);
  }
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
