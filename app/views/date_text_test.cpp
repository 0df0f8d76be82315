#include "app/views/date_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/scoped_icu_locale.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::ScopedTimeZone;

// 2026-12-14 19:05:00 UTC plus `minutes`.
Date at(int minutes) {
  return Date(std::chrono::seconds(1797275100 + minutes * 60));
}

TEST(DateText, DatesAndTimesInTheLocalesStylesAndTimeZone) {
  const test::ScopedICULocale english(icu::Locale("en", "US"));
  const ScopedTimeZone newYork("America/New_York");
  EXPECT_EQ(mediumDateShortTime(at(0)).toStdString(), "Dec 14, 2026, 2:05\u202FPM");
  EXPECT_EQ(fullDate(at(0)).toStdString(), "Monday, December 14, 2026");
  EXPECT_EQ(shortTime(at(0)).toStdString(), "2:05\u202FPM");
  const test::ScopedICULocale german(icu::Locale("de", "DE"));
  EXPECT_EQ(shortTime(at(0)).toStdString(), "14:05");
}

TEST(DateText, DayTitlesFollowTheCalendarDayOfTheTimeZone) {
  const test::ScopedICULocale english(icu::Locale("en", "US"));
  // Midnight in New York falls at 05:00 UTC, 595 minutes after 19:05 UTC the day before.
  const Date midnight = at(595);
  const Date now = at(625);
  struct Case {
    const char* zone;
    Date date;
    std::string title;
  };
  const Case cases[] = {
      {"America/New_York", at(594), "Yesterday"},
      {"America/New_York", at(596), "Today"},
      {"America/New_York", at(0), "Yesterday"},
      {"America/New_York", at(-1440), "Sunday, December 13, 2026"},
      {"UTC", at(594), "Today"},
      {"UTC", at(0), "Yesterday"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.date.time_since_epoch().count()));
    const ScopedTimeZone zone(c.zone);
    EXPECT_EQ(dayTitle(c.date, now).toStdString(), c.title);
  }
  const ScopedTimeZone newYork("America/New_York");
  EXPECT_EQ(startOfDay(at(596)), midnight);
  EXPECT_EQ(startOfDay(at(594)), at(595 - 1440));
}

TEST(DateText, CalendarDaysAgreeWithTheCalendarAcrossADaylightSavingChange) {
  // New York left daylight saving time on 2026-11-01 at 06:00 UTC: that day lasts 25 hours.
  const ScopedTimeZone newYork("America/New_York");
  const Date first = Date(std::chrono::seconds(1793419200));  // 2026-10-31 00:00 in New York
  CalendarDays days;
  // Newest first, as the history lists them, every 5 hours over four days.
  for (int hours = 96; hours >= 0; hours -= 5) {
    const Date date = first + std::chrono::hours(hours);
    EXPECT_EQ(days.startOfDay(date), startOfDay(date)) << hours;
  }
  // And in the other direction, through the same instance.
  for (int hours = 0; hours <= 96; hours += 7) {
    const Date date = first + std::chrono::hours(hours);
    EXPECT_EQ(days.startOfDay(date), startOfDay(date)) << hours;
  }
}

TEST(DateText, IntegersTakeTheLocalesDigitGrouping) {
  const test::ScopedICULocale english(icu::Locale("en", "US"));
  EXPECT_EQ(groupedInteger(1234).toStdString(), "1,234");
  EXPECT_EQ(groupedInteger(999).toStdString(), "999");
  const test::ScopedICULocale german(icu::Locale("de", "DE"));
  EXPECT_EQ(groupedInteger(1234567).toStdString(), "1.234.567");
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
