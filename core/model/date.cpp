#include "core/model/date.h"

namespace mervane {

using namespace std::chrono;

Date now() {
  return floor<seconds>(system_clock::now());
}

namespace {

void putDigits(std::string& out, long value, int width) {
  char buffer[8];
  for (int i = width - 1; i >= 0; --i) {
    buffer[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buffer, static_cast<size_t>(width));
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

std::optional<std::string> formatISO8601(Date date) {
  const sys_days day = floor<days>(date);
  const year_month_day ymd{day};
  const int y = static_cast<int>(ymd.year());
  if (y < 0 || y > 9999) return std::nullopt;
  const hh_mm_ss<seconds> time{date - day};
  std::string out;
  out.reserve(20);
  putDigits(out, y, 4);
  out.push_back('-');
  putDigits(out, static_cast<long>(static_cast<unsigned>(ymd.month())), 2);
  out.push_back('-');
  putDigits(out, static_cast<long>(static_cast<unsigned>(ymd.day())), 2);
  out.push_back('T');
  putDigits(out, time.hours().count(), 2);
  out.push_back(':');
  putDigits(out, time.minutes().count(), 2);
  out.push_back(':');
  putDigits(out, static_cast<long>(time.seconds().count()), 2);
  out.push_back('Z');
  return out;
}

std::optional<Date> parseISO8601(std::string_view text) {
  int y, mo, d, h, mi, s;
  if (text.size() < 20) return std::nullopt;
  if (!readDigits(text, 0, 4, y) || text[4] != '-' || !readDigits(text, 5, 2, mo) || text[7] != '-' ||
      !readDigits(text, 8, 2, d) || text[10] != 'T' || !readDigits(text, 11, 2, h) || text[13] != ':' ||
      !readDigits(text, 14, 2, mi) || text[16] != ':' || !readDigits(text, 17, 2, s)) {
    return std::nullopt;
  }
  if (h > 23 || mi > 59 || s > 59) return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;

  if (text.size() != 20 || text[19] != 'Z') return std::nullopt;
  return Date{sys_days{ymd}} + hours{h} + minutes{mi} + seconds{s};
}

}  // namespace mervane
