#include "app/views/brand_accessory.h"

#include <gtest/gtest.h>

#include <QImage>
#include <string_view>
#include <vector>

#include "app/views/app_brand.h"
#include "app/views/symbol_icon.h"
#include "core/model/music_platform.h"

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

TEST(SymbolIcon, EverySymbolHasAThemeNameAndAnIcon) {
  for (const char* symbol : {"arrow.clockwise",
                             "plus",
                             "sidebar.trailing",
                             "music.note",
                             "music.note.list",
                             "gearshape.2",
                             "square.and.arrow.down",
                             "exclamationmark.triangle.fill",
                             "plus.circle.fill",
                             "minus.circle.fill",
                             "pencil.circle.fill",
                             "heart.circle.fill",
                             "heart.slash.circle.fill",
                             "crown.fill",
                             "play.fill",
                             "pause.fill",
                             "heart",
                             "heart.slash",
                             "text.badge.plus",
                             "pencil",
                             "trash",
                             "checkmark.circle",
                             "xmark",
                             "magnifyingglass",
                             "info.circle",
                             "externaldrive.badge.plus",
                             "arrow.triangle.2.circlepath.circle",
                             "square.on.square",
                             "questionmark.circle",
                             "point.3.connected.trianglepath.dotted",
                             "clock.arrow.circlepath",
                             "checklist",
                             "wand.and.stars",
                             "slider.horizontal.3",
                             "checkmark.shield",
                             "exclamationmark.shield",
                             "testtube.2"}) {
    EXPECT_FALSE(themeIconName(symbol).isEmpty()) << symbol;
    EXPECT_FALSE(symbolIcon(symbol).isNull()) << symbol;
    EXPECT_FALSE(drawnSymbolIcon(symbol).isNull()) << symbol;
  }
  EXPECT_TRUE(themeIconName("no.such.symbol").isEmpty());
  EXPECT_FALSE(symbolIcon("no.such.symbol").isNull());
}

// Services have no theme icon of their own: each is drawn, as a picture of its own rather than the dot
// drawn for an unknown symbol.
TEST(SymbolIcon, EveryServiceHasADrawnSymbolOfItsOwn) {
  const auto picture = [](std::string_view symbol) {
    return drawnSymbolIcon(symbol).pixmap(32, 32).toImage();
  };
  const QImage unknown = picture("no.such.symbol");
  std::vector<QImage> drawn;
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    const QImage image = picture(symbolName(platform));
    EXPECT_NE(image, unknown) << rawValue(platform);
    for (const QImage& other : drawn)
      EXPECT_NE(image, other) << rawValue(platform);
    drawn.push_back(image);
  }
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
