/*
 * Checks the accent-filled button from two sides. One test shows real widgets and reads the pixels
 * the style painted, because shading can move the fill away from the palette's colour. The other
 * reads only the button's palette and shows that it tracks its window. Both put a chosen accent
 * into the window's palette, which the button takes as its base when it is styled.
 */
#include "app/views/primary_button.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "tests/support/drawn_pixels.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

// Without a group argument, setColor writes the role for the active, inactive and disabled groups
// alike.
QPalette withAccent(const QColor& accent) {
  QPalette palette = QApplication::palette();
  palette.setColor(QPalette::Highlight, accent);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  return palette;
}

// From the style's own drawing: the accents of the Fusion default, the light and dark appearances and a
// pale one, each with white text.
TEST(PrimaryButton, TextStandsOnTheDrawnAccentAndDisabledLooksLikeAnyDisabledButton) {
  for (const QColor& accent :
       {QColor(48, 140, 198), QColor(0, 99, 225), QColor(38, 110, 200), QColor(150, 200, 255)}) {
    QWidget window;
    window.setPalette(withAccent(accent));
    auto* column = new QVBoxLayout(&window);
    auto* primary = new QPushButton(QStringLiteral("Review Sync"), &window);
    auto* plain = new QPushButton(QStringLiteral("Review Sync"), &window);
    makePrimaryButton(*primary);
    column->addWidget(primary);
    column->addWidget(plain);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const std::string label = accent.name().toStdString();

    const QImage enabled = primary->grab().toImage();
    // Insetting by 4 pixels keeps the frame and its rounded corners out of the contrast
    // measurement.
    const QRect inside = primary->rect().adjusted(4, 4, -4, -4);
    EXPECT_GE(test::drawnTextContrast(enabled, inside), kPrimaryTextContrast) << label;
    // The fill keeps the accent's hue.
    const QColor fill = enabled.pixelColor(inside.left(), inside.center().y());
    EXPECT_NEAR(fill.hslHue(), accent.hslHue(), 12) << label;

    primary->setEnabled(false);
    plain->setEnabled(false);
    const QImage disabled = primary->grab().toImage();
    EXPECT_NE(disabled.pixelColor(inside.left(), inside.center().y()), fill) << label;
    // Comparing whole images also needs equal sizes, which the same text in the same column gives.
    EXPECT_EQ(disabled, plain->grab().toImage()) << label;
  }
}

TEST(PrimaryButton, FollowsThePalettesItIsGiven) {
  QWidget window;
  window.setPalette(withAccent(QColor(0, 99, 225)));
  auto* button = new QPushButton(QStringLiteral("Go"), &window);
  makePrimaryButton(*button);
  const QColor before = button->palette().color(QPalette::Active, QPalette::Button);
  // The palette change reaches the child button synchronously, so its event filter has restyled it
  // before the next line reads the colour.
  window.setPalette(withAccent(QColor(200, 40, 40)));
  const QColor after = button->palette().color(QPalette::Active, QPalette::Button);
  EXPECT_NE(after, before);
  // The new accent has hue 0, and darkening it for contrast leaves the hue about there.
  EXPECT_LE(after.hslHue(), 10);
  EXPECT_EQ(button->palette().color(QPalette::Inactive, QPalette::Button), after);
  EXPECT_EQ(button->palette().color(QPalette::Disabled, QPalette::Button),
            window.palette().color(QPalette::Disabled, QPalette::Button));
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
