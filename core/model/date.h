#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace mervane {

// A point in time with whole-second precision, UTC.
using Date = std::chrono::sys_seconds;

// The current time, with the fraction of a second dropped.
Date now();

// "2025-03-01T09:30:00Z". Years outside 0000...9999 cannot be written: returns no value.
std::optional<std::string> formatISO8601(Date date);
// The same text written to the 20 characters at `out`; false, with nothing written, where formatISO8601
// gives nothing.
bool formatISO8601(Date date, char* out);

// Reads "YYYY-MM-DDTHH:MM:SSZ": UTC with whole seconds. Any other text (a fraction of a second or a
// numeric offset included) yields no value.
std::optional<Date> parseISO8601(std::string_view text);

}  // namespace mervane
