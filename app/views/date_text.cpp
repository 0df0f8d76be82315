/*
 * Formats dates and numbers through ICU and finds where calendar days begin. The free functions
 * create their formatter or calendar on each call, so they follow ICU's defaults of that moment.
 * CalendarDays keeps one calendar from its construction on, and remembers the last day's bounds to
 * skip lookups.
 */
#include "app/views/date_text.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <chrono>
#include <memory>

namespace mervane {

namespace {

UDate icuDate(Date date) {
  // Date counts seconds here, while ICU's UDate counts milliseconds.
  return static_cast<UDate>(date.time_since_epoch().count()) * 1000.0;
}

QString qString(const icu::UnicodeString& text) {
  // Both sides hold UTF-16, so the units are copied as they are, with the length given explicitly.
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString formatted(Date date, icu::DateFormat::EStyle dateStyle, icu::DateFormat::EStyle timeStyle) {
  const std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, icu::Locale::getDefault()));
  if (!format) return {};
  icu::UnicodeString text;
  format->format(icuDate(date), text);
  return qString(text);
}

// The start of the day holding `date`, moved by `days` whole days, in `calendar`.
Date dayStart(icu::Calendar* calendar, Date date, int days) {
  if (!calendar) return date;
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(icuDate(date), status);
  // Clearing the fields in the calendar gives midnight in its time zone, which rounding the
  // seconds to a multiple of 86400 would not.
  for (const UCalendarDateFields field : {UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND, UCAL_MILLISECOND})
    calendar->set(field, 0);
  // Moves by calendar days, not 24 hours: from midnight on 2026-11-02 in New York, 24 hours back
  // is 01:00 on the 1st, as that day lasts 25 hours.
  if (days != 0) calendar->add(UCAL_DATE, days, status);
  const UDate start = calendar->getTime(status);
  if (U_FAILURE(status)) return date;
  return Date(std::chrono::seconds(static_cast<std::int64_t>(start / 1000.0)));
}

std::unique_ptr<icu::Calendar> defaultCalendar() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
  if (U_FAILURE(status)) return nullptr;
  return calendar;
}

// In the default calendar and time zone.
Date dayStart(Date date, int days) {
  return dayStart(defaultCalendar().get(), date, days);
}

}  // namespace

QString mediumDateShortTime(Date date) {
  return formatted(date, icu::DateFormat::kMedium, icu::DateFormat::kShort);
}

QString fullDate(Date date) {
  return formatted(date, icu::DateFormat::kFull, icu::DateFormat::kNone);
}

QString shortTime(Date date) {
  return formatted(date, icu::DateFormat::kNone, icu::DateFormat::kShort);
}

Date startOfDay(Date date) {
  return dayStart(date, 0);
}

QString dayTitle(Date date, Date now) {
  // Day starts are compared, not elapsed time, so 23:59 is already "Yesterday" two minutes later.
  // A date after today gets its full date.
  const Date day = startOfDay(date);
  if (day == startOfDay(now)) return QStringLiteral("Today");
  if (day == dayStart(now, -1)) return QStringLiteral("Yesterday");
  return fullDate(date);
}

struct CalendarDays::Calendar {
  std::unique_ptr<icu::Calendar> calendar = defaultCalendar();
};

CalendarDays::CalendarDays() : calendar_(std::make_unique<Calendar>()) {}

// Defined here because unique_ptr needs the complete Calendar type to delete it.
CalendarDays::~CalendarDays() = default;

Date CalendarDays::startOfDay(Date date) {
  // Both bounds start out equal, so the range is empty and the first call looks its day up.
  if (date >= start_ && date < end_) return start_;
  start_ = dayStart(calendar_->calendar.get(), date, 0);
  // The next day's start; a day is never longer than 25 hours nor shorter than 23.
  end_ = dayStart(calendar_->calendar.get(), start_ + std::chrono::hours(30), 0);
  if (end_ <= start_) end_ = start_ + std::chrono::seconds(1);
  return start_;
}

QString groupedInteger(std::int64_t value) {
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::NumberFormat> format(
      icu::NumberFormat::createInstance(icu::Locale::getDefault(), status));
  // Without a formatter the digits come out ungrouped, as in "1234".
  if (U_FAILURE(status) || !format) return QString::number(value);
  icu::UnicodeString text;
  format->format(static_cast<int64_t>(value), text);
  return qString(text);
}

}  // namespace mervane
