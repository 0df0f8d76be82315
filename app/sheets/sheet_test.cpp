/*
 * Checks the shared sheet frame through a small subclass that counts clicks, and the number
 * formatting helpers. The frame tests build a sheet, fill it, where the case needs it give it a
 * made-up screen area, then open it and wait until it is exposed before judging keys or laid-out
 * geometry. Layout changes arrive as posted events, so some tests deliver those by hand before
 * measuring. The click handlers only count and never close the sheet, which lets one test press
 * several keys in a row on the same open sheet.
 */
#include "app/sheets/sheet.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <cstdlib>
#include <initializer_list>

#include "app/views/inline_error.h"
#include "app/views/sheet_header.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

// A sheet with one label of content (`contentHeight` high when given), a cancelling and a confirming button
// that count their clicks.
class CountingSheet final : public Sheet {
 public:
  // With the default of 0 the label keeps its natural height. The base class is constructed first,
  // so the label can take the sheet as its parent and `content()` already has a layout to receive
  // it.
  explicit CountingSheet(int contentHeight = 0, QWidget* parent = nullptr)
      : Sheet(420, QStringLiteral("Title"), QStringLiteral("Subtitle"), parent),
        content_(new QLabel(QStringLiteral("Content"), this)) {
    if (contentHeight > 0) content_->setFixedHeight(contentHeight);
    content().addWidget(content_);
    addButtonSpacer();
    auto* cancel = addButton(QStringLiteral("Cancel"), ButtonRole::cancelling);
    auto* confirm = addButton(QStringLiteral("Go"), ButtonRole::confirming);
    // The handlers count without calling `done()`, so neither button closes this sheet and the
    // counts can be compared step by step.
    connect(cancel, &QPushButton::clicked, this, [this] { ++cancels; });
    connect(confirm, &QPushButton::clicked, this, [this] { ++confirms; });
  }

  using Sheet::belowError;
  using Sheet::setError;
  using Sheet::setHeader;

  QLabel& contentLabel() const { return *content_; }

  // A separate member from the private layout of the same name in `Sheet`; `content()` still
  // returns the layout.
  QLabel* content_;
  int cancels = 0;
  int confirms = 0;
};

TEST(Sheet, ReturnConfirmsOnlyWhileEnabledAndEscapeOrClosingCancels) {
  CountingSheet sheet;
  sheet.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  EXPECT_EQ(sheet.width(), 420);
  EXPECT_TRUE(sheet.isModal() || sheet.windowModality() == Qt::WindowModal);

  QTest::keyClick(&sheet, Qt::Key_Return);
  EXPECT_EQ(sheet.confirms, 1);
  sheet.confirmingButton()->setEnabled(false);
  // With the confirming button disabled, Return reaches no other button either.
  sheet.cancellingButton()->setFocus();
  // A focused push button answers Return when it is auto-default, so with the focus on the
  // cancelling button a wrong setting there would raise `cancels`. Return and the keypad's Enter
  // are distinct keys and both are tried.
  QTest::keyClick(&sheet, Qt::Key_Return);
  QTest::keyClick(&sheet, Qt::Key_Enter);
  EXPECT_EQ(sheet.confirms, 1);
  EXPECT_EQ(sheet.cancels, 0);

  QTest::keyClick(&sheet, Qt::Key_Escape);
  EXPECT_EQ(sheet.cancels, 1);
  // Closing a visible dialog calls `reject()`, which clicks the cancelling button: the count goes
  // from 1 to 2. Since the handler does not hide the sheet, the close is refused and the sheet
  // stays.
  sheet.close();
  EXPECT_EQ(sheet.cancels, 2);
  // The cancelling button decides whether the sheet closes; this one does not.
  EXPECT_TRUE(sheet.isVisible());

  sheet.cancellingButton()->setEnabled(false);
  QTest::keyClick(&sheet, Qt::Key_Escape);
  EXPECT_EQ(sheet.cancels, 2);
}

TEST(Sheet, ErrorStandsBetweenContentAndButtonsAndHeaderCanChange) {
  CountingSheet sheet;
  EXPECT_EQ(sheet.inlineError(), nullptr);
  sheet.setError(QStringLiteral("Something failed."));
  ASSERT_NE(sheet.inlineError(), nullptr);
  EXPECT_EQ(sheet.inlineError()->messageLabel()->text(), QStringLiteral("Something failed."));
  // A second message must leave one error widget holding the new text, not stack another below the
  // first.
  sheet.setError(QStringLiteral("Another failure."));
  EXPECT_EQ(sheet.findChildren<InlineError*>().size(), 1);
  EXPECT_EQ(sheet.inlineError()->messageLabel()->text(), QStringLiteral("Another failure."));

  sheet.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  const int errorTop = sheet.inlineError()->geometry().top();
  const QLabel& content = sheet.contentLabel();
  // The label sits inside the scroll area, so its bottom edge is mapped into the sheet's
  // coordinates before it is compared with the error's top.
  EXPECT_GT(errorTop, content.mapTo(&sheet, content.rect().bottomLeft()).y());
  EXPECT_LT(sheet.inlineError()->geometry().bottom(), sheet.confirmingButton()->geometry().top());

  sheet.setError(std::nullopt);
  EXPECT_EQ(sheet.inlineError(), nullptr);
  // Checked without running the event loop, so the error widget must have left the sheet by the
  // time `setError` returns.
  EXPECT_TRUE(sheet.findChildren<InlineError*>().isEmpty());

  sheet.setHeader(QStringLiteral("New title"), std::nullopt);
  EXPECT_EQ(sheet.header().titleLabel()->text(), QStringLiteral("New title"));
  EXPECT_EQ(sheet.header().subtitleLabel(), nullptr);
  EXPECT_EQ(sheet.findChildren<SheetHeader*>().size(), 1);
}

// Where `widget` shows inside the sheet: its rectangle cut to those of its parents up to the sheet.
QRect visibleIn(const QWidget& widget, const Sheet& sheet) {
  QRect shown(widget.mapTo(&sheet, QPoint(0, 0)), widget.size());
  // Stops only on reaching the sheet, so `widget` must be a descendant of it. A label 900 high
  // inside a viewport 500 high comes out at most 500 high.
  for (const QWidget* parent = widget.parentWidget(); parent != &sheet; parent = parent->parentWidget())
    shown &= QRect(parent->mapTo(&sheet, QPoint(0, 0)), parent->size());
  return widget.isVisible() ? shown & sheet.rect() : QRect();
}

TEST(Sheet, ASheetTallerThanItsScreenScrollsItsContentAndKeepsTheRestInView) {
  struct Case {
    const char* label;
    int contentHeight;
    int screenHeight;
    bool scrolls;
  };
  // Content of 300 fits a 1080 area with the other parts around it; content of 900 alone exceeds
  // 720 and 480, so there the scroller must take up the difference.
  const Case cases[] = {
      {"fits", 300, 1080, false},
      {"taller than a 720 screen", 900, 720, true},
      {"taller than a 480 screen", 900, 480, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CountingSheet sheet(c.contentHeight);
    sheet.setError(QStringLiteral("Something failed."));
    auto* confirmation = new QLabel(QStringLiteral("Under the error"), &sheet);
    sheet.belowError().addWidget(confirmation);
    sheet.setScreenArea(QRect(0, 0, 1280, c.screenHeight));
    sheet.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // Delivers the layout requests still waiting, so the sizes read below are final.
    QCoreApplication::sendPostedEvents();

    EXPECT_LE(sheet.height(), c.screenHeight);
    // A part counts as in view when cutting it to its parents and the sheet takes nothing off its
    // size.
    for (const QWidget* part :
         std::initializer_list<const QWidget*>{&sheet.header(), sheet.inlineError(), confirmation,
                                               sheet.cancellingButton(), sheet.confirmingButton()})
      EXPECT_EQ(visibleIn(*part, sheet).size(), part->size()) << part->metaObject()->className();
    QScrollBar& bar = *sheet.contentScroller().verticalScrollBar();
    // A scroll bar's maximum stays 0 while everything fits, so a positive one means the content
    // scrolls.
    EXPECT_EQ(bar.maximum() > 0, c.scrolls);
    // Scrolled to its end, the content shows its last line.
    bar.setValue(bar.maximum());
    const QLabel& content = sheet.contentLabel();
    const QRect shown = visibleIn(content, sheet);
    EXPECT_EQ(shown.bottom(), content.mapTo(&sheet, content.rect().bottomLeft()).y());
    EXPECT_EQ(shown.height() == content.height(), !c.scrolls);
  }
}

TEST(Sheet, AScreenAreaGivenLaterRefitsTheOpenSheetAndItsOwnScreenIsTheDefault) {
  CountingSheet sheet(900);
  sheet.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  EXPECT_EQ(sheet.screenArea(), sheet.screen()->availableGeometry());
  // No events are processed between these calls and the height checks: `setScreenArea` has to
  // refit at once. An area of 2000 leaves room for the full height, which exceeds the label's 900.
  sheet.setScreenArea(QRect(0, 0, 800, 2000));
  const int tall = sheet.height();
  EXPECT_GT(tall, 900);
  sheet.setScreenArea(QRect(0, 0, 800, 600));
  EXPECT_LE(sheet.height(), 600);
  // Going back to the tall area must give exactly the earlier height, so nothing of the squeeze to
  // 600 may linger.
  sheet.setScreenArea(QRect(0, 0, 800, 2000));
  EXPECT_EQ(sheet.height(), tall);
}

// A sheet opens over the window that raised it, just shown with its geometry just set: centred over it while
// that keeps the sheet within the screen area, else moved no further than into the area, the top of its
// frame (its title bar) never above the area.
TEST(Sheet, ASheetOpensCentredOverItsWindowWithItsTitleBarOnTheScreen) {
  const QRect area(0, 0, 1280, 720);
  const struct {
    const char* label;
    QRect window;
    int contentHeight;
    // False means only that the offset in that direction is not checked. Over the window at the
    // right edge, the centre is 700 + 450 = 1150, so a centred sheet 420 wide would end near 1360,
    // past the area's 1280, and has to move left.
    bool centredAcross;
    bool centredDown;
  } cases[] = {
      {"a short sheet over a window in the middle", QRect(200, 100, 900, 560), 200, true, true},
      {"a sheet as tall as the screen allows", QRect(30, 20, 1220, 680), 900, true, false},
      {"over a window at the screen's right edge", QRect(700, 120, 900, 560), 200, false, true},
      {"over a window reaching above the screen", QRect(100, -300, 900, 560), 300, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    QWidget window;
    window.setGeometry(c.window);
    window.show();
    CountingSheet sheet(c.contentHeight, &window);
    sheet.setScreenArea(area);
    sheet.open();
    // Read straight after `open()`, before the window is exposed, so the position must be set
    // while the sheet is being shown and not by a later correction.
    const QRect frame = sheet.frameGeometry();
    EXPECT_TRUE(area.contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    const QPoint off = sheet.geometry().center() - window.geometry().center();
    if (c.centredAcross) {
      // One pixel is allowed because halving odd and even sizes rounds differently.
      EXPECT_LE(std::abs(off.x()), 1);
    }
    if (c.centredDown) {
      EXPECT_LE(std::abs(off.y()), 1);
    }
    // Framed by a window manager, if any, it is still within the area.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    QCoreApplication::processEvents();
    EXPECT_TRUE(area.contains(sheet.frameGeometry()))
        << sheet.frameGeometry().y() << "+" << sheet.frameGeometry().height();
  }
}

// A sheet whose content changes while it is open (a progress sheet becoming its report) is centred over its
// window again at its new height, whether it grew or shrank, and stays within the screen area.
TEST(Sheet, AnOpenSheetThatChangesHeightIsCentredOverItsWindowAgain) {
  const QRect area(0, 0, 1280, 720);
  QWidget window;
  window.setGeometry(QRect(180, 60, 920, 600));
  window.show();
  CountingSheet sheet(120, &window);
  sheet.setScreenArea(area);
  sheet.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  // Starting from 120, the content grows to 420, shrinks to 160 and then, at 2000, outgrows the
  // area.
  for (const int contentHeight : {420, 160, 2000}) {
    SCOPED_TRACE(contentHeight);
    const int before = sheet.height();
    sheet.contentLabel().setFixedHeight(contentHeight);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // Each step must really change the height; otherwise the centring checks would only repeat the
    // previous position.
    ASSERT_NE(sheet.height(), before);
    EXPECT_TRUE(area.contains(sheet.frameGeometry()))
        << sheet.frameGeometry().y() << "+" << sheet.frameGeometry().height();
    // A sheet that fills the area has no room left to centre in, so then only staying within the
    // area is checked.
    if (sheet.frameGeometry().height() < area.height()) {
      const QPoint off = sheet.geometry().center() - window.geometry().center();
      EXPECT_LE(std::abs(off.x()), 1);
      EXPECT_LE(std::abs(off.y()), 1);
    }
  }
}

TEST(Sheet, NumbersAreGroupedByTheLocaleOrPlain) {
  // Set explicitly so the expected separators do not depend on the machine's own locale.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(groupedNumber(1234), QStringLiteral("1,234"));
  EXPECT_EQ(groupedNumber(999), QStringLiteral("999"));
  EXPECT_EQ(groupedNumber(1234567), QStringLiteral("1,234,567"));
  EXPECT_EQ(plainNumber(1234567), QStringLiteral("1234567"));
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // The same call now gives a dot, which shows the default locale is read at each call and not
  // kept from the first.
  EXPECT_EQ(groupedNumber(1234), QStringLiteral("1.234"));
  // The default locale belongs to the whole process, so the German one must not outlast this test.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
