// The widget tests' main: a QApplication on the offscreen platform with US English as the default
// locale for Qt and ICU, so that no result depends on the machine's settings.
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/us_english_test_run.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  QApplication application(argc, argv);
  return mervane::test::runAllTestsInUSEnglish();
}
