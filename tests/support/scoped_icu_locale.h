#pragma once

#include <unicode/locid.h>

namespace mervane::test {

// Sets ICU's default locale for the scope and restores the previous one afterwards, so that a test can
// show whether an operation depends on the user's locale.
class ScopedICULocale {
 public:
  explicit ScopedICULocale(const icu::Locale& locale) : saved_(icu::Locale::getDefault()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(locale, status);
  }
  ~ScopedICULocale() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(saved_, status);
  }
  ScopedICULocale(const ScopedICULocale&) = delete;
  ScopedICULocale& operator=(const ScopedICULocale&) = delete;

 private:
  icu::Locale saved_;
};

}  // namespace mervane::test
