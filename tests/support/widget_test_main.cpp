// The widget tests' main: a QApplication on the offscreen platform with US English as the default
// locale for Qt and ICU, so that no result depends on the machine's settings.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <QApplication>
#include <QEvent>
#include <QLocale>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  QApplication application(argc, argv);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en", "US"), status);
  if (U_FAILURE(status)) return 2;
  const int result = RUN_ALL_TESTS();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return result;
}
