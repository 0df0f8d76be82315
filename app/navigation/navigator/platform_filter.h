#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "core/model/raw_value_enum.h"

namespace mervane {

// The service filter of the All Songs and Favorites lists; the raw value is also the text shown for it.
enum class PlatformFilter { all, appleMusic, spotify, youtubeMusic, tidal, qobuz, deezer, missingOnTargets };

// In the order of the filter menu.
inline constexpr std::array<PlatformFilter, 8> kAllPlatformFilters = {
    PlatformFilter::all,          PlatformFilter::appleMusic,      PlatformFilter::spotify,
    PlatformFilter::youtubeMusic, PlatformFilter::tidal,           PlatformFilter::qobuz,
    PlatformFilter::deezer,       PlatformFilter::missingOnTargets};

template <>
struct RawValues<PlatformFilter> {
  static constexpr std::string_view kTypeName = "PlatformFilter";
  static constexpr std::array<std::pair<PlatformFilter, std::string_view>, 8> kTable{{
      {PlatformFilter::all, "All"},
      {PlatformFilter::appleMusic, "Apple Music"},
      {PlatformFilter::spotify, "Spotify"},
      {PlatformFilter::youtubeMusic, "YouTube Music"},
      {PlatformFilter::tidal, "Tidal"},
      {PlatformFilter::qobuz, "Qobuz"},
      {PlatformFilter::deezer, "Deezer"},
      {PlatformFilter::missingOnTargets, "Not Yet Synced"},
  }};
};

}  // namespace mervane
