#include "app/views/symbol_icon.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QWidget>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/views/contrast.h"
#include "core/model/music_platform.h"
#include "tests/support/drawn_pixels.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

constexpr const char* kViewSymbols[] = {"arrow.clockwise",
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
                                        "heart.fill",
                                        "heart.slash",
                                        "text.badge.plus",
                                        "waveform",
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
                                        "minus.circle",
                                        "point.3.connected.trianglepath.dotted",
                                        "clock.arrow.circlepath",
                                        "checklist",
                                        "wand.and.stars",
                                        "slider.horizontal.3",
                                        "checkmark.shield",
                                        "exclamationmark.shield",
                                        "testtube.2",
                                        "arrow.up.right.square",
                                        "square.stack",
                                        "square.and.arrow.up",
                                        "tablecells",
                                        "curlybraces",
                                        "dot.radiowaves.left.and.right",
                                        "play.circle",
                                        "waveform.circle",
                                        "hifispeaker",
                                        "equalizer",
                                        "shield",
                                        "checkmark.shield.fill",
                                        "exclamationmark.shield.fill",
                                        "tray.full",
                                        "gobackward.10",
                                        "goforward.10",
                                        "play.circle.fill",
                                        "pause.circle.fill",
                                        "checkmark.circle.fill",
                                        "plus.circle",
                                        "1.circle",
                                        "2.circle",
                                        "3.circle",
                                        "4.circle"};

// With the program's icon theme, every symbol the views name is the theme's symbolic icon or a drawing of
// our own, never the dot drawn for an unknown symbol.
TEST(SymbolIcon, EverySymbolHasAThemeSymbolOrADrawingOfItsOwn) {
  const test::ProgramIconTheme theme;
  const QImage unknown = symbolImage("no.such.symbol", 32, Qt::black);
  for (const char* symbol : kViewSymbols) {
    const QString name = themeIconName(symbol);
    const bool themed = !name.isEmpty() && QIcon::hasThemeIcon(name + QStringLiteral("-symbolic"));
    EXPECT_TRUE(themed || hasDrawnSymbol(symbol)) << symbol;
    EXPECT_NE(symbolImage(symbol, 32, Qt::black), unknown) << symbol;
    EXPECT_FALSE(symbolIcon(symbol).isNull()) << symbol;
  }
  EXPECT_TRUE(themeIconName("no.such.symbol").isEmpty());
  EXPECT_FALSE(symbolIcon("no.such.symbol").isNull());
}

// One style: whether from the theme or drawn, a symbol is one colour, the tint it is asked for (a theme's
// full-colour icon, such as a green recycle bin, would break it).
TEST(SymbolIcon, EverySymbolIsDrawnInItsTintAlone) {
  const test::ProgramIconTheme theme;
  const QColor tint(200, 30, 120);
  for (const char* symbol : kViewSymbols) {
    const QImage picture =
        symbolIcon(symbol, tint).pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
    int off = 0;
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) {
        const QColor pixel = picture.pixelColor(x, y);
        if (pixel.alpha() < 128) continue;
        if (std::abs(pixel.red() - tint.red()) > 6 || std::abs(pixel.green() - tint.green()) > 6 ||
            std::abs(pixel.blue() - tint.blue()) > 6)
          ++off;
      }
    }
    EXPECT_EQ(off, 0) << symbol;
    EXPECT_GT(test::inkOf(picture).pixels, 10) << symbol;
  }
}

// A menu item's symbol reads like its text: the text colour when enabled (Play does not look disabled), the
// disabled text colour when disabled, the highlighted text colour on the item under the pointer.
TEST(SymbolIcon, MenuSymbolsTakeTheColourOfTheItemsText) {
  const test::ProgramIconTheme theme;
  const QPalette palette = QGuiApplication::palette();
  const struct {
    QIcon::Mode mode;
    QColor color;
  } cases[] = {
      {QIcon::Normal, palette.color(QPalette::Active, QPalette::WindowText)},
      {QIcon::Disabled, palette.color(QPalette::Disabled, QPalette::WindowText)},
      {QIcon::Active, palette.color(QPalette::Active, QPalette::HighlightedText)},
  };
  for (const char* symbol : {"play.fill", "heart", "trash", "pencil", "music.note"}) {
    for (const auto& c : cases) {
      const QColor ink = test::inkOf(menuSymbolIcon(symbol).pixmap(QSize(16, 16), c.mode).toImage()).color;
      EXPECT_LE(std::abs(ink.value() - c.color.value()), 8) << symbol << " " << c.mode;
    }
  }
  EXPECT_NE(palette.color(QPalette::Active, QPalette::WindowText),
            palette.color(QPalette::Disabled, QPalette::WindowText));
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

// The numbered steps are four different digits in the same ring; a done step's filled disc is another
// picture again.
TEST(SymbolIcon, StepNumbersAreFourDifferentDigitsInOneRing) {
  const test::ProgramIconTheme theme;
  std::vector<QImage> drawn;
  for (const char* symbol : {"1.circle", "2.circle", "3.circle", "4.circle", "checkmark.circle.fill"}) {
    const QImage image = symbolImage(symbol, 32, Qt::black);
    for (const QImage& other : drawn)
      EXPECT_NE(image, other) << symbol;
    drawn.push_back(image);
  }
  // The ring stands apart from the digit: across the middle, the ring's two sides and the 1 between.
  EXPECT_EQ(test::inkRuns(symbolImage("1.circle", 32, Qt::black), 16), 3);
  // The filled disc is solid across its top quarter.
  EXPECT_EQ(test::inkRuns(symbolImage("checkmark.circle.fill", 32, Qt::black), 8), 1);
}

QPalette themePalette(const QColor& window, const QColor& text, const QColor& disabledText,
                      const QColor& accent) {
  QPalette palette;
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::Button, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
  palette.setColor(QPalette::Highlight, accent);
  return palette;
}

bool sameColour(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 &&
         std::abs(a.blue() - b.blue()) <= 6;
}

// A symbol made for a widget takes its colours from the widget's palette whenever it is drawn, so a button's
// or a label's symbol follows a change of theme: the text colour, the disabled text colour when disabled.
TEST(SymbolIcon, AWidgetsSymbolFollowsItsPalette) {
  const test::ProgramIconTheme theme;
  QWidget window;
  QLabel label(&window);
  const QIcon icon = symbolIcon("plus", window);
  showSymbol(label, "plus", 16);
  EXPECT_EQ(label.property("symbol").toString(), QStringLiteral("plus"));
  const QPalette light =
      themePalette(QColor(246, 246, 246), QColor(28, 28, 30), QColor(150, 150, 150), Qt::blue);
  const QPalette dark =
      themePalette(QColor(45, 45, 48), QColor(230, 230, 230), QColor(128, 128, 128), Qt::blue);
  for (const QPalette& palette : {dark, light, dark}) {
    window.setPalette(palette);
    const QColor text = palette.color(QPalette::WindowText);
    EXPECT_TRUE(sameColour(test::inkOf(icon.pixmap(16, 16).toImage()).color, text));
    EXPECT_TRUE(sameColour(test::inkOf(label.pixmap().toImage()).color, text));
    EXPECT_TRUE(sameColour(test::inkOf(icon.pixmap(QSize(16, 16), QIcon::Disabled).toImage()).color,
                           palette.color(QPalette::Disabled, QPalette::WindowText)));
  }
  label.setEnabled(false);
  EXPECT_TRUE(sameColour(test::inkOf(label.pixmap().toImage()).color, QColor(128, 128, 128)));
}

// A role's colour too faint for the background it is drawn on (the selection blue of a dark theme on its
// dark grey) is lightened or darkened just enough to stand out by kSymbolContrast; a colour that stands out
// already, and a fixed tint, stay as they are.
TEST(SymbolIcon, ATooFaintRoleIsMovedToTheLeastContrastOfSymbols) {
  const struct {
    QColor window;
    QColor accent;
  } cases[] = {
      {QColor(45, 45, 48), QColor(38, 110, 200)},
      {QColor(246, 246, 246), QColor(150, 190, 240)},
      {QColor(246, 246, 246), QColor(0, 99, 225)},
      {QColor(45, 45, 48), QColor(120, 180, 255)},
  };
  for (const auto& c : cases) {
    const QPalette palette = themePalette(c.window, Qt::gray, Qt::gray, c.accent);
    const QColor resolved = SymbolTint(QPalette::Highlight).resolve(palette, c.window);
    const std::string label = c.accent.name().toStdString() + " on " + c.window.name().toStdString();
    EXPECT_GE(contrastRatio(resolved, c.window), kSymbolContrast) << label;
    if (contrastRatio(c.accent, c.window) >= kSymbolContrast) {
      EXPECT_EQ(resolved, c.accent) << label;
    }
    EXPECT_LE(std::abs(resolved.hslHue() - c.accent.hslHue()), 8) << label;
    EXPECT_EQ(SymbolTint(c.accent).resolve(palette, c.window), c.accent) << label;
  }
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
