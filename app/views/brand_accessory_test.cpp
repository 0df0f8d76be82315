/*
 * Checks the accessory through its public getters: the width derived from the sidebar, the place
 * and colour of the mark, the threshold for small changes and the reset on hiding. Each test
 * builds its own accessory, and steps within a test depend on the width applied before them. The
 * last test covers the brand images the mark relies on.
 */
#include "app/views/brand_accessory.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>
#include <cstdlib>

#include "app/views/app_brand.h"
#include "tests/support/drawn_pixels.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

TEST(BrandAccessory, WidthFollowsTheSidebarWithTheMarkAtItsTrailingEdge) {
  BrandAccessory accessory;
  struct Case {
    double sidebar;
    int width;
    int markX;
  };
  // 184 - 156 is exactly the minimum of 28, and 120 lies below it. The mark's x is the width less
  // its own 22, as in 80 - 22 = 58.
  const Case cases[] = {{184, 28, 6}, {120, 28, 6}, {236, 80, 58}, {300, 144, 122}};
  for (const Case& c : cases) {
    accessory.setSidebarWidth(c.sidebar);
    EXPECT_EQ(accessory.width(), c.width) << c.sidebar;
    EXPECT_EQ(accessory.height(), BrandAccessory::kHeight) << c.sidebar;
    EXPECT_EQ(accessory.markView().x(), c.markX) << c.sidebar;
    // 15 above the accessory's bottom edge.
    EXPECT_EQ(accessory.height() - accessory.markView().geometry().bottom() - 1, 15) << c.sidebar;
  }
}

// The mark is drawn in the text colour of the accessory's palette, and again when that changes (a change of
// theme).
TEST(BrandAccessory, TheMarkFollowsTheTextColour) {
  BrandAccessory accessory;
  const struct {
    QColor window;
    QColor text;
  } themes[] = {{QColor(45, 45, 48), QColor(230, 230, 230)}, {QColor(246, 246, 246), QColor(28, 28, 30)}};
  // Both themes go through the same accessory, so the second round shows that the mark is drawn
  // anew.
  for (const auto& [window, text] : themes) {
    QPalette palette = accessory.palette();
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    accessory.setPalette(palette);
    const QImage mark = accessory.markView().pixmap().toImage();
    const test::Ink ink = test::inkOf(mark);
    EXPECT_GT(ink.pixels, 20);
    EXPECT_LE(std::abs(ink.color.lightness() - text.lightness()), 6) << text.name().toStdString();
  }
}

TEST(BrandAccessory, ChangesUnderOnePointLeaveTheLayoutAlone) {
  BrandAccessory accessory;
  accessory.setSidebarWidth(236);
  // 236.6 asks for 80.6, only 0.6 from the applied 80.
  accessory.setSidebarWidth(236.6);
  EXPECT_EQ(accessory.lastAppliedWidth(), 80);
  EXPECT_EQ(accessory.width(), 80);
  EXPECT_EQ(accessory.markView().x(), 58);
  // 81 is a full point from the applied 80, though just 0.4 from the skipped 80.6.
  accessory.setSidebarWidth(237);
  EXPECT_EQ(accessory.lastAppliedWidth(), 81);
  EXPECT_EQ(accessory.markView().x(), 59);
}

TEST(BrandAccessory, HidingForgetsTheAppliedWidth) {
  BrandAccessory accessory;
  accessory.setSidebarWidth(236);
  accessory.setBrandVisible(false);
  EXPECT_EQ(accessory.lastAppliedWidth(), -1);
  // The width is stored while hidden and applied on showing: 240 - 156 = 84.
  accessory.setSidebarWidth(240);
  EXPECT_EQ(accessory.lastAppliedWidth(), -1);
  accessory.setBrandVisible(true);
  EXPECT_EQ(accessory.lastAppliedWidth(), 84);
  EXPECT_EQ(accessory.markView().x(), 62);
}

TEST(AppBrand, IconIsTheBundledImageAndFallsBackWhenItIsMissing) {
  EXPECT_FALSE(QImage(QString::fromLatin1(AppBrand::kIconResource)).isNull());
  EXPECT_FALSE(AppBrand::iconFrom(QStringLiteral(":/mervane/no-such-icon.png")).isNull());
  EXPECT_FALSE(AppBrand::icon().isNull());
  EXPECT_FALSE(AppBrand::mark(QSize(22, 20), Qt::black).isNull());
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
