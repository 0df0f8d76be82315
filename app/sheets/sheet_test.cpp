#include "app/sheets/sheet.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLocale>
#include <QTest>

#include "app/views/inline_error.h"
#include "app/views/sheet_header.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

// A sheet with one label of content, a cancelling and a confirming button that count their clicks.
class CountingSheet final : public Sheet {
 public:
  CountingSheet() : Sheet(420, QStringLiteral("Title"), QStringLiteral("Subtitle"), nullptr) {
    content().addWidget(new QLabel(QStringLiteral("Content"), this));
    addButtonSpacer();
    auto* cancel = addButton(QStringLiteral("Cancel"), ButtonRole::cancelling);
    auto* confirm = addButton(QStringLiteral("Go"), ButtonRole::confirming);
    connect(cancel, &QPushButton::clicked, this, [this] { ++cancels; });
    connect(confirm, &QPushButton::clicked, this, [this] { ++confirms; });
  }

  using Sheet::setError;
  using Sheet::setHeader;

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
  QTest::keyClick(&sheet, Qt::Key_Return);
  QTest::keyClick(&sheet, Qt::Key_Enter);
  EXPECT_EQ(sheet.confirms, 1);
  EXPECT_EQ(sheet.cancels, 0);

  QTest::keyClick(&sheet, Qt::Key_Escape);
  EXPECT_EQ(sheet.cancels, 1);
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
  sheet.setError(QStringLiteral("Another failure."));
  EXPECT_EQ(sheet.findChildren<InlineError*>().size(), 1);
  EXPECT_EQ(sheet.inlineError()->messageLabel()->text(), QStringLiteral("Another failure."));

  sheet.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  const int errorTop = sheet.inlineError()->geometry().top();
  EXPECT_GT(errorTop, sheet.findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly)->geometry().bottom());
  EXPECT_LT(sheet.inlineError()->geometry().bottom(), sheet.confirmingButton()->geometry().top());

  sheet.setError(std::nullopt);
  EXPECT_EQ(sheet.inlineError(), nullptr);
  EXPECT_TRUE(sheet.findChildren<InlineError*>().isEmpty());

  sheet.setHeader(QStringLiteral("New title"), std::nullopt);
  EXPECT_EQ(sheet.header().titleLabel()->text(), QStringLiteral("New title"));
  EXPECT_EQ(sheet.header().subtitleLabel(), nullptr);
  EXPECT_EQ(sheet.findChildren<SheetHeader*>().size(), 1);
}

TEST(Sheet, NumbersAreGroupedByTheLocaleOrPlain) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(groupedNumber(1234), QStringLiteral("1,234"));
  EXPECT_EQ(groupedNumber(999), QStringLiteral("999"));
  EXPECT_EQ(groupedNumber(1234567), QStringLiteral("1,234,567"));
  EXPECT_EQ(plainNumber(1234567), QStringLiteral("1234567"));
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(groupedNumber(1234), QStringLiteral("1.234"));
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
