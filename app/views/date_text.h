#pragma once

#include <QString>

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

}  // namespace mervane
