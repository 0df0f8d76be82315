/*
 * Ties each sync mode to its texts: a raw value, found through the table that rawValue and
 * fromRawValue search, and a label and a longer explanation chosen by plain functions.
 */
#pragma once

#include <array>
#include <string_view>

#include "core/model/raw_value_enum.h"

namespace mervane {

// How a sync treats one destination platform.
enum class PlatformSyncMode { merge, overwrite };

inline constexpr std::array<PlatformSyncMode, 2> kAllPlatformSyncModes = {PlatformSyncMode::merge,
                                                                          PlatformSyncMode::overwrite};

template <>
struct RawValues<PlatformSyncMode> {
  static constexpr std::string_view kTypeName = "PlatformSyncMode";
  // A case missing here would get an empty text from rawValue and could not be found by
  // fromRawValue.
  static constexpr std::array<std::pair<PlatformSyncMode, std::string_view>, 2> kTable{{
      {PlatformSyncMode::merge, "merge"},
      {PlatformSyncMode::overwrite, "overwrite"},
  }};
};

// Tests for merge alone, so a further case would take the overwrite wording, here and in summary.
constexpr std::string_view displayName(PlatformSyncMode mode) {
  return mode == PlatformSyncMode::merge ? "Merge & Update" : "Wipe & Overwrite";
}

constexpr std::string_view summary(PlatformSyncMode mode) {
  return mode == PlatformSyncMode::merge
             ? "Adds missing songs, playlists, and favorites without wiping existing destination items."
             : "Clears existing destination items in the selected sync scope first, then populates a clean "
               "copy.";
}

}  // namespace mervane
