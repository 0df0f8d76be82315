#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "core/model/date.h"

namespace mervane {

// Dates and times as the user's locale writes them (ICU's default locale, time zone and calendar). Main
// thread, like ICU's defaults.

// The medium date with the short time: "Dec 14, 2026, 2:05 PM" in US English.
QString mediumDateShortTime(Date date);
// The full date without a time: "Monday, December 14, 2026".
QString fullDate(Date date);
// The short time: "2:05 PM".
QString shortTime(Date date);
// The first moment of the calendar day that holds `date`.
Date startOfDay(Date date);
// "Today" when `date` lies in the day of `now`, "Yesterday" when in the day before it, else its full date.
QString dayTitle(Date date, Date now);

// The start of the day of many dates through one calendar, remembering the last day found, so that a long
// list sorted by date is grouped by day with one calendar lookup per day rather than per date.
class CalendarDays {
 public:
  CalendarDays();
  ~CalendarDays();
  CalendarDays(const CalendarDays&) = delete;
  CalendarDays& operator=(const CalendarDays&) = delete;

  Date startOfDay(Date date);

 private:
  struct Calendar;
  std::unique_ptr<Calendar> calendar_;
  // The last day found: [start_, end_).
  Date start_{};
  Date end_{};
};

// An integer with the digit grouping of the user's locale: "1,234" in US English.
QString groupedInteger(std::int64_t value);

}  // namespace mervane
