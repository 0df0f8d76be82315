#pragma once

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <memory>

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

// Sets ICU's default time zone for the scope (an Olson id such as "America/New_York") and restores the
// previous one afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* id) : saved_(icu::TimeZone::createDefault()) {
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
  }
  ~ScopedTimeZone() { icu::TimeZone::adoptDefault(saved_.release()); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::unique_ptr<icu::TimeZone> saved_;
};

}  // namespace mervane::test
