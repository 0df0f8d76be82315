/*
 * Defines the choices for settling import conflicts, with a raw value and a separate display name
 * for each. A new policy has to be added to the enum, the list, the raw value table and the
 * switch, and both array sizes raised.
 */
#pragma once

#include <array>
#include <string_view>

#include "core/model/raw_value_enum.h"

namespace mervane {

// How an import settles a disagreement between the Master platform, the other platforms and the
// working library.
enum class ConflictPolicy { preferMaster, ask, preferLocal };

inline constexpr std::array<ConflictPolicy, 3> kAllConflictPolicies = {
    ConflictPolicy::preferMaster, ConflictPolicy::ask, ConflictPolicy::preferLocal};

template <>
struct RawValues<ConflictPolicy> {
  static constexpr std::string_view kTypeName = "ConflictPolicy";
  static constexpr std::array<std::pair<ConflictPolicy, std::string_view>, 3> kTable{{
      {ConflictPolicy::preferMaster, "preferMaster"},
      {ConflictPolicy::ask, "ask"},
      {ConflictPolicy::preferLocal, "preferLocal"},
  }};
};

// Differs from the raw value: preferLocal is "preferLocal" there but "Prefer Mervane Library"
// here.
constexpr std::string_view displayName(ConflictPolicy policy) {
  switch (policy) {
    case ConflictPolicy::preferMaster:
      return "Master Platform Wins";
    case ConflictPolicy::ask:
      return "Ask Each Time";
    case ConflictPolicy::preferLocal:
      return "Prefer Mervane Library";
  }
  // Reached only by a value outside the three enumerators, such as one made by a cast; the result
  // is then an empty view.
  return {};
}

}  // namespace mervane
