#pragma once

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLocale>

namespace mervane::test {

// Runs every test with US English as the default locale of Qt and ICU, so that no result depends on the
// machine's settings, then deletes the objects left for deferred deletion. Call with the application
// object alive; returns the tests' exit code, or 2 when ICU refuses the locale.
inline int runAllTestsInUSEnglish() {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en", "US"), status);
  if (U_FAILURE(status)) return 2;
  const int result = RUN_ALL_TESTS();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return result;
}

}  // namespace mervane::test
