#pragma once

#include <cstdint>
#include <optional>

// The values a song's length and year may hold once they come in from a service or a playlist file. A
// length is known from 1 ms up to a day; 0 stands for no length, and a length below zero or beyond a day
// (no recording runs that long) is read as none. A year is known from 1800 to 2100, the years the song
// editor accepts; any other year is read as none.

namespace mervane {

inline constexpr std::int64_t kLongestDurationMs = std::int64_t{24} * 60 * 60 * 1000;
inline constexpr std::int64_t kEarliestYear = 1800;
inline constexpr std::int64_t kLatestYear = 2100;

// The length when it lies in 0...kLongestDurationMs, else 0 (no length).
constexpr std::int64_t durationInRange(std::int64_t durationMs) {
  return durationMs >= 0 && durationMs <= kLongestDurationMs ? durationMs : 0;
}

// The year when it lies in kEarliestYear...kLatestYear, else none.
constexpr std::optional<std::int64_t> yearInRange(std::optional<std::int64_t> year) {
  if (year && *year >= kEarliestYear && *year <= kLatestYear) return year;
  return std::nullopt;
}

}  // namespace mervane
