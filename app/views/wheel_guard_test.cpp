#include "app/views/wheel_guard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/wheel_turns.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::turnWheel;

// A short window whose page scrolls, holding a drop-down, a number box, a date box and a slider, then a list
// of its own that scrolls inside the page and holds a drop-down; and a drop-down above the page, outside
// anything that scrolls.
class WheelGuardTest : public ::testing::Test {
 protected:
  WheelGuardTest() {
    auto* column = new QVBoxLayout(&window_);
    column->addWidget(loose_);
    column->addWidget(page_);
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->addWidget(combo_);
    stack->addWidget(spin_);
    stack->addWidget(date_);
    stack->addWidget(slider_);
    stack->addWidget(list_);
    stack->addSpacing(1200);
    page_->setWidget(content);
    page_->setWidgetResizable(true);
    auto* rows = new QWidget;
    auto* rowStack = new QVBoxLayout(rows);
    rowStack->addWidget(inner_);
    rowStack->addSpacing(600);
    list_->setWidget(rows);
    list_->setWidgetResizable(true);
    list_->setFixedHeight(120);
    for (QComboBox* box : {loose_, combo_, inner_}) {
      for (const char* item : {"One", "Two", "Three"})
        box->addItem(QString::fromUtf8(item));
      box->setCurrentIndex(1);
    }
    spin_->setRange(0, 100);
    spin_->setValue(50);
    date_->setDate(QDate(2020, 6, 15));
    slider_->setRange(0, 100);
    slider_->setValue(50);
    window_.resize(320, 300);
    window_.show();
    window_.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window_));
    // The window gives its first box the focus as it becomes active.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  }

  // Each box with its value as text, for telling a change.
  std::vector<std::pair<QWidget*, std::function<std::string()>>> boxes() {
    return {{combo_, [this] { return combo_->currentText().toStdString(); }},
            {spin_, [this] { return spin_->text().toStdString(); }},
            {date_, [this] { return date_->text().toStdString(); }}};
  }
  static int position(const QScrollArea& area) { return area.verticalScrollBar()->value(); }

  std::optional<WheelGuard> guard_{std::in_place, *QCoreApplication::instance()};
  QWidget window_;
  QComboBox* loose_ = new QComboBox;
  QScrollArea* page_ = new QScrollArea;
  QComboBox* combo_ = new QComboBox;
  QSpinBox* spin_ = new QSpinBox;
  QDateEdit* date_ = new QDateEdit;
  QSlider* slider_ = new QSlider(Qt::Horizontal);
  QScrollArea* list_ = new QScrollArea;
  QComboBox* inner_ = new QComboBox;
};

TEST_F(WheelGuardTest, AnUnfocusedBoxKeepsItsValueAndThePageScrollsOnAndTheWheelGivesNoFocus) {
  ASSERT_GT(page_->verticalScrollBar()->maximum(), 0);
  for (auto& [box, value] : boxes()) {
    SCOPED_TRACE(box->metaObject()->className());
    page_->verticalScrollBar()->setValue(0);
    const std::string before = value();
    EXPECT_TRUE(turnWheel(*box, -1));
    EXPECT_EQ(value(), before);
    EXPECT_GT(position(*page_), 0);
    // Turned back up, the page returns to its top, and the box is still as it was.
    turnWheel(*box, 1);
    EXPECT_EQ(value(), before);
    EXPECT_EQ(position(*page_), 0);
    EXPECT_FALSE(box->hasFocus());
    // The window system gives the focus to a box whose policy includes the wheel before any filter sees it.
    EXPECT_EQ(box->focusPolicy(), Qt::StrongFocus);
  }
}

TEST_F(WheelGuardTest, AFocusedBoxStepsAndThePageStays) {
  for (auto& [box, value] : boxes()) {
    SCOPED_TRACE(box->metaObject()->className());
    box->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(box->hasFocus());
    page_->verticalScrollBar()->setValue(0);
    const std::string before = value();
    turnWheel(*box, -1);
    EXPECT_NE(value(), before);
    EXPECT_EQ(position(*page_), 0);
  }
  // Focus given to another widget takes the wheel from the box again.
  combo_->setFocus(Qt::TabFocusReason);
  spin_->setFocus(Qt::MouseFocusReason);
  const QString shown = combo_->currentText();
  turnWheel(*combo_, -1);
  EXPECT_EQ(combo_->currentText(), shown);
  EXPECT_GT(position(*page_), 0);
}

TEST_F(WheelGuardTest, ASliderKeepsTheWheelWithoutFocus) {
  ASSERT_FALSE(slider_->hasFocus());
  turnWheel(*slider_, 1);
  EXPECT_GT(slider_->value(), 50);
  EXPECT_EQ(position(*page_), 0);
}

// The wheel goes to the nearest thing around the box that scrolls, and past it once that is at its end.
TEST_F(WheelGuardTest, ABoxInAListInsideThePageScrollsTheListThenThePage) {
  ASSERT_GT(list_->verticalScrollBar()->maximum(), 0);
  turnWheel(*inner_, -1);
  EXPECT_GT(position(*list_), 0);
  EXPECT_EQ(position(*page_), 0);

  list_->verticalScrollBar()->setValue(list_->verticalScrollBar()->maximum());
  turnWheel(*inner_, -1);
  EXPECT_GT(position(*page_), 0);
  EXPECT_EQ(inner_->currentIndex(), 1);
}

TEST_F(WheelGuardTest, ABoxOutsideAnythingThatScrollsIgnoresTheWheelUntilFocused) {
  ASSERT_FALSE(loose_->hasFocus());
  turnWheel(*loose_, -1);
  EXPECT_EQ(loose_->currentIndex(), 1);
  EXPECT_EQ(position(*page_), 0);
  loose_->setFocus(Qt::TabFocusReason);
  turnWheel(*loose_, -1);
  EXPECT_EQ(loose_->currentIndex(), 2);
}

TEST_F(WheelGuardTest, OnlyTheWheelPolicyIsChangedAndOnlyWhileTheGuardLives) {
  QComboBox tabOnly;
  tabOnly.setFocusPolicy(Qt::TabFocus);
  tabOnly.ensurePolished();
  EXPECT_EQ(tabOnly.focusPolicy(), Qt::TabFocus);

  guard_.reset();
  QSpinBox later;
  later.ensurePolished();
  EXPECT_EQ(later.focusPolicy(), Qt::WheelFocus);
  turnWheel(*combo_, -1);
  EXPECT_EQ(combo_->currentIndex(), 2);
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
