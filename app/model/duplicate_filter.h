#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "core/model/raw_value_enum.h"

namespace mervane {

// Which duplicate groups the Duplicates view shows: every group, the copies inside one album, or one song
// spread over several albums or editions.
enum class DuplicateFilter { all, sameAlbum, crossAlbum };

inline constexpr std::array<DuplicateFilter, 3> kAllDuplicateFilters = {
    DuplicateFilter::all, DuplicateFilter::sameAlbum, DuplicateFilter::crossAlbum};

template <>
struct RawValues<DuplicateFilter> {
  static constexpr std::string_view kTypeName = "DuplicateFilter";
  static constexpr std::array<std::pair<DuplicateFilter, std::string_view>, 3> kTable{{
      {DuplicateFilter::all, "All Duplicates"},
      {DuplicateFilter::sameAlbum, "Same Album"},
      {DuplicateFilter::crossAlbum, "Cross-Album / Deluxe"},
  }};
};

}  // namespace mervane
