// The app model tests' main: a QCoreApplication (no display, session bus or network), with the default
// locale pinned to US English for ICU and Qt so that no result depends on the machine's settings.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tests/support/us_english_test_run.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication application(argc, argv);
  return mervane::test::runAllTestsInUSEnglish();
}
