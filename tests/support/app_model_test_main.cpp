// The app model tests' main: a QCoreApplication (no display, session bus or network), with the default
// locale pinned to US English for ICU and Qt so that no result depends on the machine's settings.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLocale>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication application(argc, argv);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en", "US"), status);
  if (U_FAILURE(status)) return 2;
  const int result = RUN_ALL_TESTS();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return result;
}
