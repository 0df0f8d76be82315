/*
 * Reads the clock in whole seconds and converts dates to and from the fixed 20-character UTC form,
 * such as "2024-03-05T07:08:09Z". Formatting and parsing use the same digit positions, so a change
 * to one has to be made in the other.
 */
#include "core/model/date.h"

namespace mervane {

using namespace std::chrono;

Date now() {
  return floor<seconds>(system_clock::now());
}

namespace {

// Fills from the right, so 7 at width 2 becomes "07". Digits beyond the width are dropped, and
// `value` must not be negative.
void putDigits(char* out, long value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

bool readDigits(std::string_view text, size_t at, size_t width, int& value) {
  if (at + width > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + width; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

// `out` needs room for 20 characters, and no terminator is written. On false nothing has been
// written.
bool formatISO8601(Date date, char* out) {
  // Rounds down, not towards zero, so the time of day stays positive before 1970: one second
  // before the epoch is 23:59:59 of 1969-12-31.
  const sys_days day = floor<days>(date);
  const year_month_day ymd{day};
  const int y = static_cast<int>(ymd.year());
  if (y < 0 || y > 9999) return false;
  const hh_mm_ss<seconds> time{date - day};
  putDigits(out, y, 4);
  out[4] = '-';
  putDigits(out + 5, static_cast<long>(static_cast<unsigned>(ymd.month())), 2);
  out[7] = '-';
  putDigits(out + 8, static_cast<long>(static_cast<unsigned>(ymd.day())), 2);
  out[10] = 'T';
  putDigits(out + 11, time.hours().count(), 2);
  out[13] = ':';
  putDigits(out + 14, time.minutes().count(), 2);
  out[16] = ':';
  putDigits(out + 17, static_cast<long>(time.seconds().count()), 2);
  out[19] = 'Z';
  return true;
}

std::optional<std::string> formatISO8601(Date date) {
  std::string out(20, '0');
  if (!formatISO8601(date, out.data())) return std::nullopt;
  return out;
}

std::optional<Date> parseISO8601(std::string_view text) {
  int y, mo, d, h, mi, s;
  // Makes the fixed positions read below valid indices; the exact length is checked at the end.
  if (text.size() < 20) return std::nullopt;
  if (!readDigits(text, 0, 4, y) || text[4] != '-' || !readDigits(text, 5, 2, mo) || text[7] != '-' ||
      !readDigits(text, 8, 2, d) || text[10] != 'T' || !readDigits(text, 11, 2, h) || text[13] != ':' ||
      !readDigits(text, 14, 2, mi) || text[16] != ':' || !readDigits(text, 17, 2, s)) {
    return std::nullopt;
  }
  if (h > 23 || mi > 59 || s > 59) return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Refuses days the calendar lacks, such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;

  // Fractional seconds and offsets such as "+00:00" are refused here.
  if (text.size() != 20 || text[19] != 'Z') return std::nullopt;
  return Date{sys_days{ymd}} + hours{h} + minutes{mi} + seconds{s};
}

}  // namespace mervane
