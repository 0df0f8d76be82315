#pragma once

#include <array>
#include <string_view>

#include "core/model/raw_value_enum.h"

namespace mervane {

// How a song of the working library was tied to a platform's copy. The underlying value is the rank, so
// the comparison operators order by strength: unmatched < fuzzy < high < isrc < exactID.
enum class MatchConfidence { exactID = 4, isrc = 3, high = 2, fuzzy = 1, unmatched = 0 };

template <>
struct RawValues<MatchConfidence> {
  static constexpr std::string_view kTypeName = "MatchConfidence";
  static constexpr std::array<std::pair<MatchConfidence, std::string_view>, 5> kTable{{
      {MatchConfidence::exactID, "exactID"},
      {MatchConfidence::isrc, "isrc"},
      {MatchConfidence::high, "high"},
      {MatchConfidence::fuzzy, "fuzzy"},
      {MatchConfidence::unmatched, "unmatched"},
  }};
};

constexpr int rank(MatchConfidence confidence) {
  return static_cast<int>(confidence);
}

constexpr std::string_view displayName(MatchConfidence confidence) {
  switch (confidence) {
    case MatchConfidence::exactID:
      return "Exact ID";
    case MatchConfidence::isrc:
      return "ISRC Match";
    case MatchConfidence::high:
      return "High Match";
    case MatchConfidence::fuzzy:
      return "Fuzzy Match";
    case MatchConfidence::unmatched:
      return "Unmatched";
  }
  return {};
}

}  // namespace mervane
