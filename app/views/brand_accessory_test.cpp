#include "app/views/brand_accessory.h"

#include <gtest/gtest.h>

#include <QImage>

#include "app/views/app_brand.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

TEST(BrandAccessory, WidthFollowsTheSidebarWithTheMarkAtItsTrailingEdge) {
  BrandAccessory accessory;
  struct Case {
    double sidebar;
    int width;
    int markX;
  };
  const Case cases[] = {{184, 28, 6}, {120, 28, 6}, {236, 80, 58}, {300, 144, 122}};
  for (const Case& c : cases) {
    accessory.setSidebarWidth(c.sidebar);
    EXPECT_EQ(accessory.width(), c.width) << c.sidebar;
    EXPECT_EQ(accessory.height(), BrandAccessory::kHeight) << c.sidebar;
    EXPECT_EQ(accessory.markView().x(), c.markX) << c.sidebar;
  }
}

TEST(BrandAccessory, ChangesUnderOnePointLeaveTheLayoutAlone) {
  BrandAccessory accessory;
  accessory.setSidebarWidth(236);
  accessory.setSidebarWidth(236.6);
  EXPECT_EQ(accessory.lastAppliedWidth(), 80);
  EXPECT_EQ(accessory.width(), 80);
  EXPECT_EQ(accessory.markView().x(), 58);
  accessory.setSidebarWidth(237);
  EXPECT_EQ(accessory.lastAppliedWidth(), 81);
  EXPECT_EQ(accessory.markView().x(), 59);
}

TEST(BrandAccessory, HidingForgetsTheAppliedWidth) {
  BrandAccessory accessory;
  accessory.setSidebarWidth(236);
  accessory.setBrandVisible(false);
  EXPECT_EQ(accessory.lastAppliedWidth(), -1);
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
