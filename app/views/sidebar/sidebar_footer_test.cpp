/*
 * Checks the footer's widgets against a model and navigator taken from the shared window fixture.
 * The tests change the model and read the labels, tool tips, colours and visibility straight back,
 * so they rely on the footer refreshing within the model's own call. The last test also clicks the
 * backup item in each state and reads the outcome from the navigator.
 */
#include "app/views/sidebar/sidebar_footer.h"

#include <gtest/gtest.h>

#include <QTest>
#include <cstdlib>

#include "app/views/named_colors.h"
#include "tests/support/drawn_pixels.h"
#include "tests/support/window_state_fixture.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

class SidebarFooterTest : public test::WindowStateTest {
 protected:
  // The model and navigator belong to the base class, so they are built before the footer and
  // destroyed after it, as its references need.
  SidebarFooterTest() : footer_(model_, ui_) {
    footer_.resize(260, 90);
    footer_.show();
    // An EXPECT, since gtest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&footer_));
  }

  SidebarFooter footer_;
};

TEST_F(SidebarFooterTest, MasterLineOnlyWithAMaster) {
  setMaster(std::nullopt);
  EXPECT_FALSE(footer_.masterLine()->isVisible());

  setMaster(MusicPlatform::youtubeMusic);
  EXPECT_TRUE(footer_.masterLine()->isVisible());
  EXPECT_EQ(footer_.masterText()->text(), QStringLiteral("Master: YouTube Music"));
  EXPECT_EQ(footer_.masterLine()->toolTip(),
            QStringLiteral("YouTube Music overrules conflicts and defines the authoritative sync library."));

  // Going back to no master covers the hiding of a line already filled, and shows that the backup
  // line stays.
  setMaster(std::nullopt);
  EXPECT_FALSE(footer_.masterLine()->isVisible());
  EXPECT_TRUE(footer_.backupItem()->isVisible());
}

// The crown in the tint, not an alert sign; drawn with the program's icon theme in use.
TEST_F(SidebarFooterTest, MasterLineShowsTheCrownInTheTint) {
  // The theme has to be in place before the footer is built, because the constructor is where the
  // crown is drawn; that is why this test makes a second footer.
  const test::ProgramIconTheme theme;
  setMaster(MusicPlatform::spotify);
  const SidebarFooter footer(model_, ui_);
  const QImage crown = footer.masterIcon()->pixmap().toImage();
  EXPECT_TRUE(test::drawsACrown(crown));
  const QColor tint = footer.palette().color(QPalette::Highlight);
  const QColor ink = test::inkOf(crown).color;
  // Adds up the differences of the three channels: a tint of (50, 140, 200) drawn as (54, 137,
  // 205) gives 4 + 3 + 5 = 12 and passes.
  EXPECT_LE(std::abs(ink.red() - tint.red()) + std::abs(ink.green() - tint.green()) +
                std::abs(ink.blue() - tint.blue()),
            20)
      << ink.name().toStdString();
}

TEST_F(SidebarFooterTest, BackupLineByStateAndOnlyTheOrangeOnesOpenTheSetupGuide) {
  const QString attention =
      QStringLiteral("Create a verified backup before importing or syncing. Click to open Setup Guide.");
  const QColor secondary = footer_.palette().color(QPalette::PlaceholderText);
  const struct {
    BackupState state;
    QString text;
    QString symbol;
    QString toolTip;
    QColor color;
    bool opensSetup;
  } cases[] = {
      {BackupState::verified, QStringLiteral("Backup verified"), QStringLiteral("checkmark.shield"),
       QStringLiteral("Mervane holds a SHA-256 verified backup ready for rollback."), secondary, false},
      {BackupState::demo, QStringLiteral("Demo workspace"), QStringLiteral("testtube.2"),
       QStringLiteral("Simulated Apple Music, Spotify, YouTube Music, Tidal, Qobuz, and Deezer libraries. "
                      "Real accounts are "
                      "untouched."),
       secondary, false},
      {BackupState::missing, QStringLiteral("Backup needed"), QStringLiteral("exclamationmark.shield"),
       attention, NamedColors::orange(), true},
      {BackupState::damaged, QStringLiteral("Backup damaged"), QStringLiteral("exclamationmark.shield"),
       attention, NamedColors::orange(), true},
  };
  for (const auto& each : cases) {
    model_.setBackupState(each.state);
    // navigate() goes first because it empties the search text, and on a change of page the
    // selection too; the two calls after it would otherwise be undone.
    ui_.navigate(Route::favorites());
    ui_.setSelection({"t1"});
    ui_.setQuery("beta");
    QToolButton& item = *footer_.backupItem();
    const std::string label = each.text.toStdString();
    EXPECT_EQ(item.text(), each.text) << label;
    EXPECT_EQ(item.property("symbol").toString(), each.symbol) << label;
    EXPECT_EQ(item.toolTip(), each.toolTip) << label;
    EXPECT_EQ(item.palette().color(QPalette::ButtonText), each.color) << label;
    EXPECT_EQ(footer_.backupNeedsAttention(), each.opensSetup) << label;

    QTest::mouseClick(&item, Qt::LeftButton);
    if (each.opensSetup) {
      EXPECT_EQ(ui_.route(), Route::setup()) << label;
      EXPECT_TRUE(ui_.selection().empty()) << label;
      EXPECT_EQ(ui_.query(), "") << label;
    } else {
      EXPECT_EQ(ui_.route(), Route::favorites()) << label;
      // A route that stays the same would not prove that nothing happened: navigating to the
      // current page also clears the query, so "beta" has to survive.
      EXPECT_EQ(ui_.query(), "beta") << label;
    }
  }
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
